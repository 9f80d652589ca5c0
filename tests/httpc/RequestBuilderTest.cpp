#include "httpc/output/ExitCodes.hpp"
#include "httpc/output/ProgressMeter.hpp"
#include "httpc/request/FormBody.hpp"
#include "httpc/request/RequestBuilder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <testsupport/TempDirectory.hpp>

#include <unistd.h>

#include <functional>
#include <iterator>
#include <sstream>

namespace {

using foundation::httpclient_core::HttpMethod;
using httpc::Options;

struct MethodCase {
    std::string name;
    // Applied to default Options, so a case states only what differs from a plain GET.
    std::function<void(Options&)> set;
    HttpMethod method;
};

class MethodForTest : public testing::TestWithParam<MethodCase> {};

TEST_P(MethodForTest, FollowsTheOptions) {
    Options options;
    GetParam().set(options);
    EXPECT_EQ(httpc::methodFor(options, options.uploadFile), GetParam().method);
}

INSTANTIATE_TEST_SUITE_P(
    RequestBuilder, MethodForTest,
    testing::Values(MethodCase{"Get", [](Options&) {}, HttpMethod::GET},
                    MethodCase{"Head", [](Options& o) { o.headOnly = true; }, HttpMethod::HEAD},
                    MethodCase{"Upload", [](Options& o) { o.uploadFile = "f"; }, HttpMethod::PUT},
                    MethodCase{"Data", [](Options& o) { o.data.push_back({}); }, HttpMethod::POST},
                    MethodCase{"ExplicitWins",
                               [](Options& o) {
                                   // Data alone would select POST, so PATCH can only come from the
                                   // explicit method.
                                   o.data.push_back({});
                                   o.method = HttpMethod::PATCH;
                               },
                               HttpMethod::PATCH}),
    [](const testing::TestParamInfo<MethodCase>& test) { return test.param.name; });

TEST(RequestBuilder, UploadOntoAFolderUrlAppendsTheFileName) {
    std::optional<std::string> upload = "/tmp/some/report.pdf";
    EXPECT_EQ(httpc::requestUrl(upload, "http://h/up/"), "http://h/up/report.pdf");
    EXPECT_EQ(httpc::requestUrl(upload, "http://h"), "http://h/report.pdf");
    EXPECT_EQ(httpc::requestUrl(upload, "http://h/up/name"), "http://h/up/name");
    EXPECT_EQ(httpc::requestUrl(std::string("/tmp/te[]st 1.txt"), "http://h/up/"),
              "http://h/up/te%5b%5dst%201.txt");
    upload = "-";
    EXPECT_EQ(httpc::requestUrl(upload, "http://h/up/"), "http://h/up/");
}

TEST(RequestBuilder, CredentialsGoIntoTheUrlEncoded) {
    Options options;
    options.user = "al ice:p@ss:w/rd";
    for (const char* url : {"http://h:8080/x?q=1", "http://old:pw@h:8080/x?q=1"}) {
        std::string shown;
        const auto request = httpc::buildRequest(options, url, std::nullopt, &shown);
        EXPECT_EQ(request.getURL().toAsciiString(), "http://al%20ice:p%40ss%3Aw%2Frd@h:8080/x?q=1");
        EXPECT_FALSE(request.getHeaders().hasHeader("Authorization"));
        EXPECT_EQ(shown, url) << "shown as given";
    }
}

TEST(FormBody, ReadsAgainFromAnyPosition) {
    testsupport::TempDirectory directory("httpc-form");
    const std::string content(200000, 'f');
    const auto file = directory.write("part.bin", content);
    httpc::FormBody body({httpc::parseFormPart("a=1;type=text/x"),
                          httpc::parseFormPart("f=@" + file.string() + ";filename=n.bin")});
    const std::string whole(std::istreambuf_iterator<char>(body), {});
    // Fatal, since the offsets below are computed from this length.
    ASSERT_EQ(whole.size(), body.size());
    EXPECT_NE(whole.find("name=\"a\"\r\nContent-Type: text/x\r\n\r\n1\r\n"), std::string::npos);
    // The given filename replaces the file's own part.bin, and a part without a type falls back to
    // application/octet-stream.
    EXPECT_NE(whole.find("filename=\"n.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                         content + "\r\n"),
              std::string::npos);
    for (const std::size_t from : {std::size_t(0), std::size_t(100), whole.size() - 10}) {
        // seekg() has no effect while failbit is set, so the flags are reset before going back
        // from the end of the previous read.
        body.clear();
        body.seekg(static_cast<std::streamoff>(from));
        ASSERT_TRUE(body.good()) << from;
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(body), {}), whole.substr(from));
    }
}

// -F's argument as curl reads it.
TEST(FormPart, ReadAsCurlReadsIt) {
    using Kind = httpc::FormPart::Kind;
    struct Case {
        const char* text;
        Kind kind;
        const char* value;
        const char* type;
        std::optional<std::string> fileName;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        // Quoted: \\ and \" stand for themselves, spaces and ";" are kept.
        {R"(a=" x\"y;\\ ";type=t/u)", Kind::Value, R"( x"y;\ )", "t/u", std::nullopt, {}},
        // Unquoted: trimmed; the type runs on over ";" up to the next known attribute.
        {"a= v ;type=text/html;charset=x ; filename= f ",
         Kind::Value,
         "v",
         "text/html;charset=x",
         "f",
         {}},
        {"a=<p;filename=n",
         Kind::ValueFromFile,
         "p",
         "",
         std::nullopt,
         {"Field file name not allowed here: n"}},
        {"a=1;x=2", Kind::Value, "1", "", std::nullopt, {"skip unknown form field: x=2"}},
        {R"(a="q"z)",
         Kind::Value,
         "q",
         "",
         std::nullopt,
         {"Trailing data after quoted form parameter"}},
        // No closing quote: read as it is.
        {R"(a="q;type=b/c)", Kind::Value, R"("q)", "b/c", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        const auto part = httpc::parseFormPart(c.text, &warnings);
        EXPECT_EQ(part.name, "a") << c.text;
        EXPECT_EQ(part.kind, c.kind) << c.text;
        EXPECT_EQ(part.value, c.value) << c.text;
        EXPECT_EQ(part.type, c.type) << c.text;
        EXPECT_EQ(part.fileName, c.fileName) << c.text;
        EXPECT_EQ(warnings, c.warnings) << c.text;
    }
    // A list of files, each with its own attributes; a "," in quotes is part of the name.
    const auto list = httpc::parseFormPart(R"(f=@"p,q;r";type=m/f,s)");
    ASSERT_EQ(list.files.size(), 2u);
    EXPECT_EQ(list.files[0].value, "p,q;r");
    EXPECT_EQ(list.files[0].type, "m/f");
    EXPECT_EQ(list.files[1].value, "s");
    for (const char* bad :
         {"a=1;type=text", "a=1;type=/x", "a=1;type=x/", "a=1;type=te xt/y", "a=1;headers=@file"}) {
        EXPECT_THROW(httpc::parseFormPart(bad), std::invalid_argument) << bad;
    }
}

// Which disposition and type each part gets, as libcurl writes them.
TEST(FormBody, PartHeadsAsLibcurlWritesThem) {
    testsupport::TempDirectory directory("httpc-form");
    const auto text = directory.write("t.txt", "x").string();
    const std::vector<httpc::FormPart> parts{
        httpc::parseFormPart("=unnamed"), httpc::parseFormPart("v=1;filename=v.pdf"),
        httpc::parseFormPart("h=<" + text), httpc::parseFormPart("l=@" + text + "," + text)};
    const auto bodyOf = [](httpc::FormBody& body) {
        return std::string(std::istreambuf_iterator<char>(body), {});
    };
    httpc::FormBody form(parts);
    const std::string whole = bodyOf(form);
    for (const char* head :
         {"\r\nContent-Disposition: form-data\r\n\r\nunnamed\r\n",
          "; name=\"v\"; filename=\"v.pdf\"\r\nContent-Type: application/pdf\r\n",
          "; name=\"h\"\r\n\r\nx\r\n", "; name=\"l\"\r\nContent-Type: multipart/mixed; boundary=",
          "attachment; filename=\"t.txt\"\r\nContent-Type: text/plain\r\n\r\nx\r\n"}) {
        EXPECT_NE(whole.find(head), std::string::npos) << head;
    }
    // Another type than multipart/form-data: its parts are attachments.
    httpc::FormBody info({httpc::parseFormPart("a=1")}, fl::filesystem::Waiting::asCurl(), false,
                         "text/info");
    EXPECT_EQ(info.contentType().rfind("text/info; boundary=", 0), 0u);
    EXPECT_NE(bodyOf(info).find("\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\n1\r\n"),
              std::string::npos);
}

TEST(RequestBuilder, RemoteFileNameIsTheLastSegment) {
    EXPECT_EQ(httpc::remoteFileName("http://h/a/b/file.tar.gz?x=1#top"), "file.tar.gz");
    // No usable last segment remains here, not even for "..", so an error is thrown instead of a
    // name being made up.
    for (const char* url : {"http://h/", "http://h", "http://h/a/.."}) {
        EXPECT_THROW(httpc::remoteFileName(url), httpc::TransferError) << url;
    }
}

TEST(ProgressMeter, RendersFractionOrBytes) {
    // The percentage takes 7 of the 28 columns, leaving 21 for the bar; half of that, 10.5, is
    // rounded down to 10 marks.
    EXPECT_EQ(httpc::ProgressMeter::render(50, 100, 28),
              std::string(10, '#') + std::string(11, ' ') + "  50.0%");
    // 200 of 100 is capped at 100%, so the bar stops at 18 - 7 = 11 marks.
    EXPECT_EQ(httpc::ProgressMeter::render(200, 100, 18), std::string(11, '#') + " 100.0%");
    // A total of 0 means the size is unknown: the byte count is shown instead, padded to the
    // width.
    EXPECT_EQ(httpc::ProgressMeter::render(3 * 1024 * 1024 / 2, 0, 10), "   1.5 MiB");
}

// What the bar drew on a pipe, for the given ending.
std::string drawnBar(bool succeeded, std::size_t columns) {
    // Nothing is read until the meter is gone, so the drawing must fit in the pipe's buffer or the
    // write would block. The write end has to be closed before the loop, as read() returns 0 only
    // once no writer is left.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    {
        httpc::ProgressMeter meter(httpc::ProgressMode::Forced, fds[1], columns);
        const auto slot = meter.begin();
        foundation::httpclient_core::TransferProgress progress;
        progress.downloadTotal = 1000;
        progress.downloaded = 556;
        meter.update(slot, progress);
        meter.finish(succeeded);
    }
    ::close(fds[1]);
    std::string drawn;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        drawn.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    return drawn;
}

TEST(ProgressMeter, EndsWhereTheTransferEnded) {
    // 556 of 1000 bytes is 55.6%; a failed transfer keeps that figure, while a successful one is
    // drawn as complete although no later update arrived.
    EXPECT_THAT(drawnBar(false, 80), testing::EndsWith(" 55.6%\n"));
    EXPECT_THAT(drawnBar(true, 80), testing::EndsWith(" 100.0%\n"));
}

TEST(ProgressMeter, FitsTheTerminalWithoutWrapping) {
    for (const std::size_t columns : {20u, 40u, 132u}) {
        std::string drawn = drawnBar(true, columns);
        ASSERT_FALSE(drawn.empty());
        // Drops the final newline, which would otherwise count towards the last line's width.
        drawn.pop_back();
        std::istringstream lines(drawn);
        std::string line;
        // Each redraw starts with a carriage return, so splitting there yields the separate states
        // of the bar.
        while (std::getline(lines, line, '\r')) {
            EXPECT_LE(line.size(), columns - 1) << "'" << line << "'";
        }
        // The last getline() fails at end of input before clearing its string, so line still holds
        // the final state: 19 characters for 20 columns.
        EXPECT_EQ(line.size(), columns - 1) << "the last line fills the width";
    }
}

}  // namespace
