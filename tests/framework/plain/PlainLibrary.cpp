// A shared library without a bundle archive; tests append archives to copies of it.
extern "C" __attribute__((visibility("default"))) int framework_test_plain_library() {
    return 1;
}
