// PacketLink: the wire protocol with the C64 over UartDriver: the attention handshake, data
// and status packets with their XOR checks, the command and status codes. Results are left in
// flags that callers test in the order timedOut, checksumError, packetType.
#pragma once

#include <cstdint>

#include "link/uart_driver.h"
#include "pc/machine.h"

namespace dskhub::link {

inline constexpr uint8_t AttentionByte = 0x10;
inline constexpr uint8_t ComplementMask = 0xFF;
inline constexpr uint8_t StatusTypeBit = 0x80;  // set in the type of a status packet
inline constexpr uint8_t EscapeCharacter = 0x1B;

inline constexpr uint8_t CmdSendFile = 1;
inline constexpr uint8_t CmdGetFile = 2;
inline constexpr uint8_t CmdPcDirectory = 3;
inline constexpr uint8_t CmdDiskDirectory = 4;
inline constexpr uint8_t CmdDelete = 5;
inline constexpr uint8_t CmdRename = 6;
inline constexpr uint8_t CmdCurrentPath = 7;
inline constexpr uint8_t CmdChangeDir = 8;
inline constexpr uint8_t CmdMakeDir = 9;

inline constexpr uint8_t StatusOk = 0x80;
inline constexpr uint8_t StatusEnd = 0x81;
inline constexpr uint8_t StatusReadError = 0x82;
inline constexpr uint8_t StatusWriteError = 0x83;
inline constexpr uint8_t StatusOpenError = 0x84;
inline constexpr uint8_t StatusChecksumError = 0x85;
inline constexpr uint8_t StatusDeleteError = 0x86;
inline constexpr uint8_t StatusRenameError = 0x87;
inline constexpr uint8_t StatusDirError = 0x88;

// Layout of packetBuffer: 256 bytes. A packet to send is built in place with its data from
// SendDataOffset; a received packet's data is stored from offset 0.
inline constexpr uint16_t PacketBufferBytes = 256;
inline constexpr uint16_t SendDataOffset = 4;
inline constexpr uint8_t MaxSendLength = 252;

// Reads of the line status register in one pass of the line drain.
inline constexpr uint32_t DrainPassReads = 65535;

class PacketLink {
 public:
  PacketLink(pc::Machine& machine, UartDriver& uart) : machine_(machine), uart_(uart) {}
  PacketLink(const PacketLink&) = delete;
  PacketLink& operator=(const PacketLink&) = delete;

  void WaitForAttention();
  void ReceivePacket();
  void SendPacket();
  void SendStatus(uint8_t code);

  pc::FarPtr packetBuffer;
  uint8_t packetType = 0;
  uint8_t packetLength = 0;
  uint8_t checksumError = 0;
  uint8_t exitRequested = 0;

 private:
  // True when ESC was read; other keystrokes are dropped.
  bool EscapePressed();
  void AnswerWithComplement();
  void WaitTransmitterEmpty();
  void DrainLine();
  bool ReceiveInto(uint8_t& field);

  pc::Machine& machine_;
  UartDriver& uart_;
};

}  // namespace dskhub::link
