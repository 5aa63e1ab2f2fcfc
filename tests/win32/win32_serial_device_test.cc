// The COM port wrapper's pure parts: the DCB a divisor and LCR make, what a read-back shows
// was refused, the mapping of ClearCommError's errors and of lost-device errors, port names,
// and the texts for a port that cannot be opened.
#include "host/win32_serial_device.h"

#include <gtest/gtest.h>

namespace dskhub::host {
namespace {

// A DCB as a driver might hand it over: a flow control, XON/XOFF and odd characters that the
// settings must replace, and fields they must keep.
DCB DriverDcb() {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = 9600;
  dcb.ByteSize = 7;
  dcb.Parity = EVENPARITY;
  dcb.StopBits = TWOSTOPBITS;
  dcb.fOutxDsrFlow = TRUE;
  dcb.fDsrSensitivity = TRUE;
  dcb.fOutX = TRUE;
  dcb.fInX = TRUE;
  dcb.fErrorChar = TRUE;
  dcb.fNull = TRUE;
  dcb.fAbortOnError = TRUE;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.XonLim = 123;
  return dcb;
}

TEST(ComDcb, DivisorAndLcrGiveSpeedAndFrame) {
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    DWORD baud;
    BYTE byteSize;
    BYTE parity;
    BYTE stopBits;
    std::string frame;
  };
  const Case cases[] = {
      {1, 0x03, 115200, 8, NOPARITY, ONESTOPBIT, "8N1"},
      {12, 0x03, 9600, 8, NOPARITY, ONESTOPBIT, "8N1"},
      {2, 0x1A, 57600, 7, EVENPARITY, ONESTOPBIT, "7E1"},
      {3, 0x0F, 38400, 8, ODDPARITY, TWOSTOPBITS, "8O2"},
      // Stick parity: mark with the even select clear, space with it set.
      {1, 0x2B, 115200, 8, MARKPARITY, ONESTOPBIT, "8M1"},
      {1, 0x3B, 115200, 8, SPACEPARITY, ONESTOPBIT, "8S1"},
      // Two stop bits with 5-bit words are one and a half, as on the 16550.
      {1, 0x04, 115200, 5, NOPARITY, ONE5STOPBITS, "5N1.5"},
      {1, 0x05, 115200, 6, NOPARITY, TWOSTOPBITS, "6N2"},
      // Rates that are no standard speed are asked for exactly; divisor 0 counts 65536.
      {7, 0x03, 16457, 8, NOPARITY, ONESTOPBIT, "8N1"},
      {0, 0x03, 2, 8, NOPARITY, ONESTOPBIT, "8N1"},
      // DLAB and break are no part of the DCB.
      {1, 0xC3, 115200, 8, NOPARITY, ONESTOPBIT, "8N1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "divisor " << c.divisor << " LCR " << int{c.lcr});
    ComSettings settings;
    settings.divisor = c.divisor;
    settings.lcr = c.lcr;
    const DCB dcb = DcbFor(DriverDcb(), settings);
    EXPECT_EQ(dcb.BaudRate, c.baud);
    EXPECT_EQ(dcb.ByteSize, c.byteSize);
    EXPECT_EQ(dcb.Parity, c.parity);
    EXPECT_EQ(dcb.StopBits, c.stopBits);
    EXPECT_EQ(dcb.fParity != 0, c.parity != NOPARITY);
    EXPECT_EQ(FrameName(dcb), c.frame);
  }
}

TEST(ComDcb, IsRawAndKeepsWhatItDoesNotSet) {
  const DCB dcb = DcbFor(DriverDcb(), ComSettings{});
  EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
  EXPECT_TRUE(dcb.fBinary);
  EXPECT_FALSE(dcb.fOutX);
  EXPECT_FALSE(dcb.fInX);
  EXPECT_FALSE(dcb.fOutxDsrFlow);
  EXPECT_FALSE(dcb.fDsrSensitivity);
  EXPECT_FALSE(dcb.fErrorChar);     // a byte with an error is passed on as it came
  EXPECT_FALSE(dcb.fNull);          // and a 00h too
  EXPECT_FALSE(dcb.fAbortOnError);  // an error does not stop the reads until it is read
  EXPECT_EQ(dcb.XonChar, 0x11);
  EXPECT_EQ(dcb.XoffChar, 0x13);
  EXPECT_EQ(dcb.XonLim, 123);
}

TEST(ComDcb, FlowControlAndModemOutputs) {
  struct Case {
    bool rtsCts, dtr, rts;
    bool ctsGates;
    DWORD dtrControl, rtsControl;
  };
  const Case cases[] = {
      {true, true, true, true, DTR_CONTROL_ENABLE, RTS_CONTROL_HANDSHAKE},
      // MCR's RTS off drops RTS whatever the flow control.
      {true, true, false, true, DTR_CONTROL_ENABLE, RTS_CONTROL_DISABLE},
      {false, true, true, false, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE},
      {false, false, false, false, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "RTS/CTS " << c.rtsCts << " DTR " << c.dtr << " RTS " << c.rts);
    ComSettings settings;
    settings.rtsCts = c.rtsCts;
    settings.dtr = c.dtr;
    settings.rts = c.rts;
    const DCB dcb = DcbFor(DriverDcb(), settings);
    EXPECT_EQ(dcb.fOutxCtsFlow != 0, c.ctsGates);
    EXPECT_EQ(dcb.fDtrControl, c.dtrControl);
    EXPECT_EQ(dcb.fRtsControl, c.rtsControl);
  }
}

TEST(ComDcb, ReadBackTellsWhatWasRefused) {
  const DCB wanted = DcbFor(DriverDcb(), ComSettings{});
  EXPECT_EQ(RefusedSettings(wanted, wanted), "");
  DCB slower = wanted;
  slower.BaudRate = 57600;
  EXPECT_EQ(RefusedSettings(wanted, slower), "115200 bit/s");
  DCB seven = wanted;
  seven.ByteSize = 7;
  DCB noFlow = seven;
  noFlow.fRtsControl = RTS_CONTROL_ENABLE;
  EXPECT_EQ(RefusedSettings(wanted, noFlow), "the frame 8N1, hardware flow control (RTS/CTS)");
  DCB ctsIgnored = wanted;
  ctsIgnored.fOutxCtsFlow = FALSE;
  EXPECT_EQ(RefusedSettings(wanted, ctsIgnored), "hardware flow control (RTS/CTS)");
}

TEST(ComErrors, ClearCommErrorsBecomeLineErrors) {
  struct Case {
    DWORD errors;
    uint8_t lsr;
  };
  const Case cases[] = {
      {0, 0},
      {CE_RXPARITY, pc::LineErrorParity},
      {CE_FRAME, pc::LineErrorFraming},
      {CE_BREAK, pc::LineErrorBreak},
      {CE_OVERRUN, LineErrorOverrun},
      {CE_RXOVER, LineErrorOverrun},  // the driver's buffer overflowed: bytes were lost too
      {CE_BREAK | CE_FRAME, pc::LineErrorBreak | pc::LineErrorFraming},
      {CE_TXFULL, 0},  // not a receive error
  };
  for (const Case& c : cases) EXPECT_EQ(LineErrorsOf(c.errors), c.lsr) << c.errors;
}

TEST(ComErrors, LostDeviceErrors) {
  for (const DWORD gone :
       {ERROR_BAD_COMMAND, ERROR_DEVICE_NOT_CONNECTED, ERROR_GEN_FAILURE, ERROR_OPERATION_ABORTED,
        ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_FILE_NOT_FOUND, ERROR_DEVICE_REMOVED})
    EXPECT_TRUE(DeviceGone(gone)) << gone;
  for (const DWORD kept :
       {DWORD{ERROR_SUCCESS}, DWORD{ERROR_IO_PENDING}, DWORD{ERROR_IO_INCOMPLETE},
        DWORD{ERROR_INVALID_PARAMETER}, DWORD{ERROR_NOT_SUPPORTED}})
    EXPECT_FALSE(DeviceGone(kept)) << kept;
}

TEST(ComNames, PathsAndNames) {
  struct Case {
    std::string given;
    std::wstring path;
    std::string shown;
    bool com;
  };
  const Case cases[] = {
      {"COM3", L"\\\\.\\COM3", "COM3", true},
      {"com3", L"\\\\.\\com3", "COM3", true},
      {"\\\\.\\COM10", L"\\\\.\\COM10", "COM10", true},
      {"COM256", L"\\\\.\\COM256", "COM256", true},
      {"COM0", L"\\\\.\\COM0", "COM0", false},
      {"COM03", L"\\\\.\\COM03", "COM03", false},
      {"COMX", L"\\\\.\\COMX", "COMX", false},
      {"/dev/ttyS0", L"\\\\.\\/dev/ttyS0", "/dev/ttyS0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(ComDevicePath(c.given), c.path);
    EXPECT_EQ(ComDisplayName(c.given), c.shown);
    EXPECT_EQ(IsComName(c.given), c.com);
  }
}

TEST(ComNames, PortsSortByNumber) {
  EXPECT_EQ(SortComNames({"COM10", "COM2", "CNCA0", "COM1", "COM2"}),
            (std::vector<std::string>{"COM1", "COM2", "COM10", "CNCA0"}));
}

TEST(ComOpenFailure, SaysWhatIsWrongAndWhatThereIs) {
  const std::vector<std::string> present = {"COM1", "COM3"};
  struct Case {
    std::string port;
    DWORD error;
    std::vector<std::string> present;
    std::string option;
    std::string text;
  };
  const Case cases[] = {
      {"COM7", ERROR_FILE_NOT_FOUND, present, "--com1",
       "COM7 does not exist; the ports here are COM1, COM3; choose one with --com1=PORT, or use "
       "--com1=tcp-listen:PORT"},
      {"\\\\.\\com7", ERROR_FILE_NOT_FOUND, present, "",
       "COM7 does not exist; the ports here are COM1, COM3; choose one, or use tcp-listen:PORT"},
      {"COM7",
       ERROR_FILE_NOT_FOUND,
       {},
       "--com2",
       "COM7 does not exist; this computer shows no COM ports; plug in a serial adapter, or use "
       "--com2=tcp-listen:PORT"},
      // Listed but not there: an adapter whose driver stays after it was unplugged.
      {"COM3", ERROR_FILE_NOT_FOUND, present, "--com1",
       "COM3 has no device behind it; the ports here are COM1, COM3; choose one with "
       "--com1=PORT, or use --com1=tcp-listen:PORT"},
      {"/dev/ttyUSB0", ERROR_PATH_NOT_FOUND, present, "--com1",
       "/dev/ttyUSB0 is no COM port; the ports here are COM1, COM3; choose one with "
       "--com1=PORT, or use --com1=tcp-listen:PORT"},
      {"COM3", ERROR_ACCESS_DENIED, present, "--com1",
       "COM3 is in use by another program; stop that program or choose another port with "
       "--com1="},
      {"COM3", ERROR_SHARING_VIOLATION, present, "",
       "COM3 is in use by another program; stop that program or choose another port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port + " error " + std::to_string(c.error));
    EXPECT_EQ(ComOpenFailureText(c.port, c.error, c.present, c.option), c.text);
  }
  // Any other failure names the port and the system's words for it.
  const std::string other = ComOpenFailureText("COM3", ERROR_GEN_FAILURE, present, "--com1");
  EXPECT_TRUE(other.starts_with("cannot open COM3: ")) << other;
  EXPECT_GT(other.size(), std::string("cannot open COM3: ").size());
  EXPECT_FALSE(other.ends_with("\n")) << other;
}

TEST(ComOpenFailure, PtyPointsToWhatWindowsHas) {
  EXPECT_EQ(NoPtyText("--com1"),
            "pty does not exist on Windows, which has no pseudo-terminals; use "
            "--com1=tcp-listen:PORT (an emulator's RS232 connects to it) or --com1=tcp:HOST:PORT, "
            "or a virtual null-modem pair such as com0com and one of its COM ports");
}

}  // namespace
}  // namespace dskhub::host
