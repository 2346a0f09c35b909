#include "service/answer_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace adbdeck {
namespace {

// The reader's view: everything it can take now, and what read() said last.
std::string drain(AnswerFeed& feed, long* last) {
  std::string out;
  char buf[7];
  for (;;) {
    long n = feed.read(buf, sizeof buf);
    *last = n;
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

TEST(AnswerFeed, ReaderSeesBytesThenHowItEnded) {
  struct Case {
    bool ok;
    long end;  // what read() says once the bytes are taken
  };
  for (Case c : {Case{true, 0}, Case{false, -1}}) {
    AnswerFeed feed(1 << 20, 4);
    long last = 0;
    EXPECT_EQ(drain(feed, &last), "");
    EXPECT_EQ(last, Response::kNotYet);
    feed.write("hello ");
    feed.write("world");
    EXPECT_EQ(drain(feed, &last), "hello world");
    EXPECT_EQ(last, Response::kNotYet);
    feed.write("!");
    feed.end(c.ok);
    // The bytes before a failure still come first; then the end, or the cut.
    EXPECT_EQ(drain(feed, &last), "!");
    EXPECT_EQ(last, c.end);
  }
}

TEST(AnswerFeed, AWaitingReaderIsWokenOnceByEnoughBytesOrTheEnd) {
  AnswerFeed feed(1 << 20, 8);
  std::atomic<int> woken{0};
  feed.when_ready([&] { ++woken; });
  feed.write("1234");  // below the mark: the connection stays paused
  EXPECT_EQ(woken, 0);
  feed.write("5678");
  EXPECT_EQ(woken, 1);
  feed.write("more");
  EXPECT_EQ(woken, 1) << "a wake is used once";
  // Bytes already there: woken at once, never lost between a reader's
  // "nothing yet" and its asking to be woken.
  feed.when_ready([&] { ++woken; });
  EXPECT_EQ(woken, 2);
  long last = 0;
  drain(feed, &last);
  feed.when_ready([&] { ++woken; });
  feed.end(true);  // the end wakes too, however few bytes came
  EXPECT_EQ(woken, 3);
}

TEST(AnswerFeed, AFullBufferHoldsTheWriterUntilReadOrClosed) {
  AnswerFeed feed(16, 4);
  ASSERT_TRUE(feed.write(std::string(16, 'x')));
  std::atomic<int> written{0};
  std::atomic<bool> refused{false};
  std::thread writer([&] {
    for (int i = 0; i < 3; ++i) {
      if (!feed.write(std::string(16, 'y'))) {
        refused = true;
        return;
      }
      ++written;
    }
  });
  // Held while full; one read makes room for one more piece.
  char buf[16];
  ASSERT_EQ(feed.read(buf, sizeof buf), 16);
  EXPECT_TRUE(testing::wait_until([&] { return written.load() == 1; }));
  EXPECT_EQ(written.load(), 1);
  // The answer goes away: the writer is let go and told to stop.
  feed.close_reader();
  writer.join();
  EXPECT_TRUE(refused);
  EXPECT_EQ(written.load(), 1);
  EXPECT_FALSE(feed.write("late"));
}

TEST(AnswerFeed, StartIsTheFirstBytesOrTheEnd) {
  AnswerFeed feed(1 << 20);
  std::thread writer([&] { feed.write("abc"); });
  AnswerFeed::Start s = feed.wait_for_start();
  writer.join();
  EXPECT_EQ(s.written, 3u);
  EXPECT_FALSE(s.ended);

  AnswerFeed failing(1 << 20);
  std::thread ender([&] { failing.end(false); });
  s = failing.wait_for_start();
  ender.join();
  EXPECT_EQ(s.written, 0u);
  EXPECT_TRUE(s.ended);
  EXPECT_TRUE(s.failed);
}

}  // namespace
}  // namespace adbdeck
