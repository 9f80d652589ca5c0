#include <foundation/httpclient_core/BodyBuffer.hpp>
#include <foundation/httpclient_core/HttpResponse.hpp>

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using foundation::httpclient_core::HttpResponse;
using foundation::httpclient_core::MemoryBodyStream;

// Bytes that differ from position to position, so a misplaced chunk shows.
std::string pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

std::string readRest(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BodyBufferChunks : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BodyBufferChunks, ReadsBackWhatWasWrittenAcrossGrowth) {
    const std::size_t chunk = GetParam();
    MemoryBodyStream stream;
    std::string expected;
    // Past 64 KiB and several doublings after it.
    while (expected.size() < 700 * 1024) {
        const auto piece = pattern(chunk, static_cast<unsigned>(expected.size()));
        stream.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        expected += piece;
        ASSERT_EQ(static_cast<std::size_t>(stream.tellp()), expected.size());
    }
    ASSERT_TRUE(stream.good());
    EXPECT_EQ(stream.buffer().size(), expected.size());
    EXPECT_EQ(stream.buffer().view(), expected);
    EXPECT_EQ(readRest(stream), expected);
}

INSTANTIATE_TEST_SUITE_P(ChunkSizes, BodyBufferChunks,
                         ::testing::Values(1, 7, 4096, 16 * 1024, 65536, 300 * 1024));

// An announced size only decides the first allocation: a body shorter or longer than announced
// (a server's Content-Length is its word, not a fact) is still kept whole, and an absurd
// announcement allocates nothing unbounded.
TEST(BodyBuffer, AnnouncedSizeIsOnlyAHint) {
    struct Case {
        std::size_t announced;
        std::size_t written;
    };
    for (const Case c : {Case{100, 100}, Case{100, 300 * 1024}, Case{1 << 20, 5},
                         Case{static_cast<std::size_t>(-1), 70 * 1024}, Case{0, 10}}) {
        MemoryBodyStream stream;
        stream.buffer().expect(c.announced);
        const auto body = pattern(c.written, static_cast<unsigned>(c.announced));
        for (std::size_t at = 0; at < body.size(); at += 16 * 1024) {
            const auto n = std::min<std::size_t>(16 * 1024, body.size() - at);
            stream.write(body.data() + at, static_cast<std::streamsize>(n));
        }
        ASSERT_TRUE(stream.good()) << c.announced << " announced, " << c.written << " written";
        EXPECT_EQ(stream.buffer().view(), body);
        EXPECT_EQ(readRest(stream), body);
    }
}

TEST(BodyBuffer, ReaderSeesWritesThatCameAfterIt) {
    MemoryBodyStream stream;
    stream << "first ";
    std::string word;
    stream >> word;
    EXPECT_EQ(word, "first");
    stream.clear();  // the read hit the end
    stream << "second " << 'x';
    EXPECT_EQ(readRest(stream), " second x");
    EXPECT_EQ(stream.tellp(), 14);
}

TEST(BodyBuffer, SeeksTheReadPositionWithinWhatWasWritten) {
    MemoryBodyStream stream;
    stream << "0123456789";
    char c = 0;

    ASSERT_TRUE(stream.seekg(4).get(c));
    EXPECT_EQ(c, '4');
    ASSERT_TRUE(stream.seekg(2, std::ios_base::cur).get(c));
    EXPECT_EQ(c, '7');
    ASSERT_TRUE(stream.seekg(-1, std::ios_base::end).get(c));
    EXPECT_EQ(c, '9');
    EXPECT_EQ(stream.seekg(0, std::ios_base::end).tellg(), 10);
    EXPECT_EQ(stream.seekg(0).tellg(), 0);

    EXPECT_TRUE(stream.seekg(11).fail()) << "past the end";
    stream.clear();
    EXPECT_TRUE(stream.seekg(-11, std::ios_base::end).fail()) << "before the start";
    stream.clear();
    EXPECT_EQ(stream.tellg(), 0) << "a failed seek keeps the position";
}

TEST(BodyBuffer, WritesOnlyAppend) {
    MemoryBodyStream stream;
    stream << "abc";
    EXPECT_TRUE(stream.seekp(0, std::ios_base::end).good());
    EXPECT_TRUE(stream.seekp(1).fail());
    stream.clear();
    stream << "d";
    EXPECT_EQ(stream.buffer().view(), "abcd");
}

TEST(BodyBuffer, ClearEmptiesAndStaysUsable) {
    MemoryBodyStream stream;
    const auto big = pattern(200 * 1024, 3);
    stream.write(big.data(), static_cast<std::streamsize>(big.size()));
    stream.buffer().clear();
    EXPECT_EQ(stream.buffer().size(), 0u);
    EXPECT_EQ(stream.tellg(), 0);
    stream << "again";
    EXPECT_EQ(readRest(stream), "again");
}

TEST(BodyBuffer, ReserveKeepsContentAndReadPosition) {
    MemoryBodyStream stream;
    stream << "hello world";
    stream.seekg(6);
    stream.buffer().reserve(1 << 20);
    EXPECT_EQ(readRest(stream), "world");
    EXPECT_EQ(stream.buffer().view(), "hello world");
}

TEST(HttpResponse, BodyAsStringFromMemory) {
    HttpResponse response;
    const auto body = pattern(100 * 1024, 9);
    response.getResponseBody().write(body.data(), static_cast<std::streamsize>(body.size()));
    EXPECT_EQ(response.getBodyAsString(), body);
    HttpResponse moved(std::move(response));
    EXPECT_EQ(moved.getBodyAsString(), body);
}

// The transfer writes an in-memory body without its stream; the stream a consumer asks for,
// before, between or after those writes, sees every byte in order and governs later writes.
TEST(HttpResponse, InMemoryBodyAndItsStreamAgree) {
    const auto first = pattern(20 * 1024, 3);
    const auto second = pattern(5 * 1024, 4);
    HttpResponse response;
    ASSERT_TRUE(response.writeBody(first.data(), first.size()));
    response.flushBody();
    EXPECT_EQ(response.getBodyAsString(), first);

    HttpResponse moved(std::move(response));
    std::iostream& body = moved.getResponseBody();
    EXPECT_EQ(&body, &moved.getResponseBody());
    auto* memory = dynamic_cast<MemoryBodyStream*>(&body);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->buffer().view(), first);
    ASSERT_TRUE(moved.writeBody(second.data(), second.size()));
    body << "tail";
    EXPECT_EQ(readRest(body), first + second + "tail");
    EXPECT_EQ(moved.getBodyAsString(), first + second + "tail");

    // A stream the consumer has put in a failed state refuses the transfer's writes too.
    body.setstate(std::ios_base::badbit);
    EXPECT_FALSE(moved.writeBody("more", 4));
    EXPECT_EQ(moved.getBodyAsString(), first + second + "tail");
}

TEST(HttpResponse, StreamAskedForBeforeTheTransferKeepsItsSettings) {
    HttpResponse response;
    std::iostream& body = response.getResponseBody();
    body.exceptions(std::ios_base::badbit);
    ASSERT_TRUE(response.writeBody("abc", 3));
    EXPECT_EQ(response.getBodyAsString(), "abc");
    EXPECT_EQ(body.exceptions(), std::ios_base::badbit);
    EXPECT_TRUE(body.good());
}

TEST(HttpResponse, BodyAsStringFromASuppliedStreamKeepsTheWritePosition) {
    HttpResponse response(std::make_unique<std::stringstream>());
    response.getResponseBody() << "part one,";
    EXPECT_EQ(response.getBodyAsString(), "part one,");
    response.getResponseBody() << " part two";
    EXPECT_EQ(response.getBodyAsString(), "part one, part two");
}

TEST(HttpResponse, BodyAsStringFromAFile) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("platform_body_" + std::to_string(::getpid()) + ".bin");
    {
        auto file = std::make_unique<std::fstream>(
            path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
        ASSERT_TRUE(file->is_open());
        HttpResponse response(std::move(file));
        const auto first = pattern(40 * 1024, 1);
        const auto second = pattern(30 * 1024, 2);
        response.getResponseBody().write(first.data(), static_cast<std::streamsize>(first.size()));
        EXPECT_EQ(response.getBodyAsString(), first);
        response.getResponseBody().write(second.data(),
                                         static_cast<std::streamsize>(second.size()));
        EXPECT_EQ(response.getBodyAsString(), first + second);
    }
    std::filesystem::remove(path);
}

TEST(HttpResponse, RefusesAMissingStream) {
    EXPECT_THROW(HttpResponse(std::unique_ptr<std::iostream>()), std::invalid_argument);
}

}  // namespace
