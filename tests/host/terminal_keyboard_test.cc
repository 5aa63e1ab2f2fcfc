// The terminal's keys reach the program, and looking for them costs a system call only after a
// wait that saw input: the program asks for keys far more often than the machine waits.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <optional>

#include "host/terminal.h"
#include "tests/host/recording_watcher.h"

namespace dskhub::host {
namespace {

class TerminalKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(typed_), 0); }
  void TearDown() override {
    ::close(typed_[0]);
    ::close(typed_[1]);
  }
  void Type(char c) { ASSERT_EQ(::write(typed_[1], &c, 1), 1); }
  static char Character(const std::optional<pc::Keystroke>& key) {
    return key ? static_cast<char>(key->character) : '-';
  }

  int typed_[2] = {-1, -1};
  RecordingWatcher watcher_;
};

TEST_F(TerminalKeyboardTest, InputIsLookedForOnceAfterEachWaitThatSawIt) {
  TerminalKeyboard keyboard(typed_[0], true, watcher_);
  Type('a');
  watcher_.report = FdWatcher::Report{1, 0};  // typed after the wait looked
  EXPECT_EQ(Character(keyboard.Poll()), '-');
  watcher_.report = FdWatcher::Report{2, POLLIN};
  EXPECT_EQ(Character(keyboard.Poll()), 'a');
  Type('b');
  EXPECT_EQ(Character(keyboard.Poll()), '-');  // no wait since the last look
  watcher_.report = FdWatcher::Report{3, POLLIN};
  EXPECT_EQ(Character(keyboard.Poll()), 'b');
}

TEST_F(TerminalKeyboardTest, WithoutReportsEveryAskLooks) {
  TerminalKeyboard keyboard(typed_[0], true, watcher_);
  EXPECT_EQ(Character(keyboard.Poll()), '-');
  Type('x');
  EXPECT_EQ(Character(keyboard.Poll()), 'x');
  Type('y');
  EXPECT_EQ(Character(keyboard.Poll()), 'y');
}

}  // namespace
}  // namespace dskhub::host
