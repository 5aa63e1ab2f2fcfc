// The texts of the Windows serial line: the start notice's settings and the option named in
// messages.
#include "host/win32_serial_line.h"

#include <gtest/gtest.h>

namespace dskhub::host {
namespace {

DCB Base() {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  return dcb;
}

TEST(ComSettingsText, TellsSpeedFrameAndFlowControl) {
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    bool rtsCts;
    const char* text;
  };
  for (const Case& c : {Case{1, 0x03, true, "115200 bit/s 8N1, RTS/CTS flow control"},
                        Case{12, 0x1A, false, "9600 bit/s 7E1, no flow control"},
                        Case{3, 0x07, true, "38400 bit/s 8N2, RTS/CTS flow control"}}) {
    ComSettings settings;
    settings.divisor = c.divisor;
    settings.lcr = c.lcr;
    settings.rtsCts = c.rtsCts;
    EXPECT_EQ(ComSettingsText(DcbFor(Base(), settings)), c.text) << c.divisor;
  }
}

TEST(ComOption, NamesTheServersOption) {
  EXPECT_EQ(ComOption("COM1"), "--com1");
  EXPECT_EQ(ComOption("COM2"), "--com2");
}

}  // namespace
}  // namespace dskhub::host
