/* The engine library's ASCII reader, which takes its input by the block: words, escapes,
   white space and semicolons cut at every place one read can end, input that ends in the
   middle of a word, words at and past the longest one, and a pipe that has delivered one
   block but is not closed. */
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "describe.h"
#include "bounded.h"
#include "zvengine.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

using zve::Atom;
using zve::Encoding;
using zve::Message;

constexpr int kBlock = zve::kBlockSize;

/* What one read_block gave. */
struct Block {
    bool ok = false;
    bool malformed = false;
    std::vector<Message> messages;
    std::vector<float> audio;
};

Block read_one(zve::Stream &s, int nin)
{
    Block b;
    b.audio.assign((size_t)nin * kBlock, 99.0f);
    b.ok = s.read_block(b.messages, b.audio.data());
    b.malformed = !b.ok && s.malformed();
    return b;
}

using zvtest::describe;

/* An engine's Stream on in, past its opening section (written to a scratch file): an engine
   writes that before it reads. */
struct Reader {
    FILE *sink = tmpfile();
    zve::Stream s;
    bool opened = false;
    Reader(FILE *in, int nin) : s(in, sink, Encoding::ascii, nin, 0)
    {
        opened = sink && s.write_opening({});
    }
    ~Reader()
    {
        if (sink)
            fclose(sink);
    }
};

/* A temporary file holding the bytes: a descriptor whose reads fill whole buffers, so a
   long word spans many of them. */
struct FileInput {
    FILE *f = tmpfile();
    explicit FileInput(const std::string &bytes)
    {
        if (f) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            rewind(f);
        }
    }
    ~FileInput()
    {
        if (f)
            fclose(f);
    }
};

} // namespace

/* Words at the longest length are read across the reader's buffer refills; one byte more,
   plain or escaped, in a section or in a frame, makes the stream malformed. */
TEST(ZvengineReader, LongestWordsAcrossRefillsAndOneByteMore)
{
    const size_t max = zve::kMaxWordBytes;
    const std::string frame = ";\n0\n;\n";
    struct {
        const char *what;
        std::string bytes;
        bool ok;
        size_t symbol_bytes; /* of the one message's one symbol, when ok */
    } cases[] = {
        {"longest plain symbol", std::string(max, 'x') + ";\n" + frame, true, max},
        {"longest symbol ending escaped", std::string(max - 1, 'x') + "\\ ;\n" + frame, true, max},
        {"plain symbol one byte too long", std::string(max + 1, 'x') + ";\n" + frame, false, 0},
        {"escaped byte past the longest", std::string(max, 'x') + "\\ ;\n" + frame, false, 0},
        {"sample word one byte too long", ";\n" + std::string(max + 1, '1') + "\n;\n", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FileInput in(c.bytes);
        ASSERT_TRUE(in.f);
        Reader r(in.f, 1);
        ASSERT_TRUE(r.opened);
        Block b = read_one(r.s, 1);
        ASSERT_EQ(b.ok, c.ok);
        if (!c.ok) {
            EXPECT_TRUE(b.malformed);
            continue;
        }
        ASSERT_EQ(b.messages.size(), 1u);
        ASSERT_EQ(b.messages[0].size(), 1u);
        EXPECT_TRUE(b.messages[0][0].is_symbol());
        EXPECT_EQ(b.messages[0][0].s.size(), c.symbol_bytes);
        EXPECT_FALSE(read_one(r.s, 1).ok) << "the input has ended";
    }
}

/* Many frames through refills: every sample lands where it belongs, whichever word a
   refill cuts. */
TEST(ZvengineReader, ManyFramesAcrossRefills)
{
    const int nin = 3, frames = 400; /* about 700 KB of text */
    std::string bytes;
    std::vector<float> want;
    for (int f = 0; f < frames; f++) {
        bytes += f % 7 ? ";\n" : "tick " + std::to_string(f) + " a\\ b;\n;\n";
        for (int i = 0; i < nin * kBlock; i++) {
            float v = (float)(sin(0.01 * (f * nin * kBlock + i)) * pow(10.0, -(i % 9)));
            char text[32];
            snprintf(text, sizeof text, "%g\n", (double)v);
            bytes += text;
            want.push_back(strtof(text, nullptr));
        }
        bytes += ";\n";
    }
    FileInput in(bytes);
    ASSERT_TRUE(in.f);
    Reader r(in.f, nin);
    ASSERT_TRUE(r.opened);
    for (int f = 0; f < frames; f++) {
        Block b = read_one(r.s, nin);
        ASSERT_TRUE(b.ok) << "frame " << f;
        std::string msgs = f % 7 ? "" : "s\"tick\" f:" + std::to_string(f) + " s\"a b\"";
        EXPECT_EQ(describe(b.messages), msgs) << "frame " << f;
        ASSERT_EQ(0, memcmp(b.audio.data(), &want[(size_t)f * nin * kBlock],
                            b.audio.size() * sizeof(float)))
            << "frame " << f;
    }
    Block end = read_one(r.s, nin);
    EXPECT_FALSE(end.ok);
    EXPECT_FALSE(end.malformed);
}

#if !defined(_WIN32)
namespace {

/* The object's end of a pipe, written piece by piece: each piece only once the reader
   has taken everything before it, so each of the reader's reads ends exactly where a
   piece does. After the last piece the pipe is closed (the input ends there) or, with
   hold, stays open until release() (or a bound), so that a reader that waits for more
   than has arrived is seen waiting. */
class PieceFeed {
  public:
    PieceFeed(std::vector<std::string> pieces, bool hold) : pieces_(std::move(pieces)), hold_(hold)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        read_end = fdopen(fds[0], "rb");
        write_fd_ = fds[1];
        writer_ = std::thread([this] { feed(); });
    }
    ~PieceFeed()
    {
        release();
        if (writer_.joinable())
            writer_.join();
        if (read_end)
            fclose(read_end);
    }
    void release() { released_ = true; }
    bool closed() const { return closed_; }

    FILE *read_end = nullptr;

  private:
    void feed()
    {
        for (const std::string &p : pieces_) {
            size_t at = 0;
            while (at < p.size()) {
                ssize_t n = write(write_fd_, p.data() + at, p.size() - at);
                if (n <= 0)
                    break;
                at += (size_t)n;
            }
            zvtest::eventually([this] { /* until the reader has taken it all, or is done */
                                        int pending = 0;
                                        return released_ ||
                                               ioctl(write_fd_, FIONREAD, &pending) != 0 ||
                                               pending == 0;
            });
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (hold_ && !released_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        closed_ = true;
        close(write_fd_);
    }

    std::vector<std::string> pieces_;
    bool hold_;
    int write_fd_ = -1;
    std::thread writer_;
    std::atomic<bool> released_{false}, closed_{false};
};

struct CutCase {
    const char *what;
    std::vector<std::string> pieces;
    int nin;
    bool ok;        /* what the one read_block gives */
    bool malformed; /* when not ok */
    std::vector<Message> messages;
    std::vector<float> audio; /* the first samples; the rest of the frame is zeros */
};

Atom S(const char *name)
{
    return Atom::symbol(name);
}
Atom F(double v)
{
    return Atom::number(v);
}

std::vector<CutCase> cut_cases()
{
    return {
        {"sample word", {";\n0.12", "5\n-0.5\n;\n"}, 1, true, false, {}, {0.125f, -0.5f}},
        {"symbol", {"hel", "lo 1.5;\n;\n0\n;\n"}, 1, true, false, {{S("hello"), F(1.5)}}, {0}},
        {"number at its exponent",
         {"n 1e", "5;\n;\n0\n;\n"},
         1,
         true,
         false,
         {{S("n"), F(1e5)}},
         {0}},
        {"backslash last", {"a\\", " b;\n;\n0\n;\n"}, 1, true, false, {{S("a b")}}, {0}},
        {"escaped ';' after the cut", {"x\\", ";y;\n;\n0\n;\n"}, 1, true, false, {{S("x;y")}}, {0}},
        {"escaped sample", {";\n\\", "5\n;\n"}, 1, true, false, {}, {5}},
        {"before a word's ';'", {"foo", ";\n;\n0\n;\n"}, 1, true, false, {{S("foo")}}, {0}},
        {"between the section's two ';'",
         {"go;\n", ";", "\n0\n;\n"},
         1,
         true,
         false,
         {{S("go")}},
         {0}},
        {"inside \"inf\"",
         {";\nin", "f\n-in", "f\n;\n"},
         1,
         true,
         false,
         {},
         {INFINITY, -INFINITY}},
        {"white space runs",
         {"   ", "\n\t x;\n ", " ;", "\n 0.25\n", "\n;\n"},
         1,
         true,
         false,
         {{S("x")}},
         {0.25f}},
        {"byte by byte",
         {"s",  "e", "l", " ", "a",  "\\", " ", "b", " ", "-", "2",  ";", "\n", ";",
          "\n", "0", ".", "5", "\n", "1",  "e", "-", "0", "5", "\n", ";", "\n"},
         1,
         true,
         false,
         {{S("sel"), S("a b"), F(-2)}},
         {0.5f, 1e-05f}},
        {"the end inside a symbol", {"hel"}, 1, false, false, {}, {}},
        {"the end inside a sample word", {";\n0.5\n0.2"}, 1, false, false, {}, {}},
        {"the end after a backslash", {"a\\"}, 1, false, false, {}, {}},
        {"no number, cut, in a frame", {";\nab", "c\n;\n"}, 1, false, true, {}, {}},
    };
}

} // namespace

/* Every cut gives what the same bytes in one piece give. */
TEST(ZvengineReader, WordsCutAtReadsAsInOnePiece)
{
    for (const CutCase &c : cut_cases()) {
        SCOPED_TRACE(c.what);
        PieceFeed feed(c.pieces, c.ok); /* a case that reads to the end ends there */
        ASSERT_TRUE(feed.read_end);
        Reader r(feed.read_end, c.nin);
        ASSERT_TRUE(r.opened);
        Block b;
        zvtest::bounded("read_block", [&] { b = read_one(r.s, c.nin); });
        bool closed_first = feed.closed(); /* before the release lets the feed close */
        feed.release();
        ASSERT_EQ(b.ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(b.malformed, c.malformed);
            continue;
        }
        EXPECT_FALSE(closed_first) << "read_block waited for more than one block's bytes";
        EXPECT_EQ(describe(b.messages), describe(c.messages));
        std::vector<float> want = c.audio;
        want.resize(b.audio.size(), 0.0f);
        EXPECT_EQ(b.audio, want);
    }
}

/* Once the input has ended, every further read gives the end again, at once. */
TEST(ZvengineReader, EndIsFinal)
{
    PieceFeed feed({";\n0.5\n;\n"}, true);
    ASSERT_TRUE(feed.read_end);
    Reader r(feed.read_end, 1);
    ASSERT_TRUE(r.opened);
    zvtest::bounded("reads to the end", [&] {
        EXPECT_TRUE(read_one(r.s, 1).ok);
        feed.release();
        for (int i = 0; i < 3; i++) {
            Block b = read_one(r.s, 1);
            EXPECT_FALSE(b.ok);
            EXPECT_FALSE(b.malformed);
        }
    });
}

/* A stream with no descriptor (a memory stream) is read through fread, block by block. */
TEST(ZvengineReader, MemoryStreamAcrossRefills)
{
    std::string bytes;
    for (int f = 0; f < 300; f++) {
        bytes += "m " + std::to_string(f) + ";\n;\n";
        for (int i = 0; i < kBlock; i++)
            bytes += std::to_string(f % 10) + ".5\n";
        bytes += ";\n";
    }
    FILE *mem = fmemopen(&bytes[0], bytes.size(), "rb");
    ASSERT_TRUE(mem);
    ASSERT_LT(fileno(mem), 0) << "a memory stream has no descriptor";
    {
        Reader r(mem, 1);
        ASSERT_TRUE(r.opened);
        for (int f = 0; f < 300; f++) {
            Block b = read_one(r.s, 1);
            ASSERT_TRUE(b.ok) << "frame " << f;
            EXPECT_EQ(describe(b.messages), "s\"m\" f:" + std::to_string(f));
            EXPECT_EQ(b.audio, std::vector<float>(kBlock, (float)(f % 10) + 0.5f));
        }
        EXPECT_FALSE(read_one(r.s, 1).ok);
    }
    fclose(mem);
}
#endif
