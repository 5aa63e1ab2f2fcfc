#include "link/packet_link.h"

namespace dskhub::link {
namespace {

constexpr uint8_t BiosKeyboard = 0x16;
constexpr uint8_t KeyboardRead = 0x00;
constexpr uint8_t KeyboardPeek = 0x01;

constexpr uint16_t HeaderCheckOffset = 0;
constexpr uint16_t TypeOffset = 1;
constexpr uint16_t LengthOffset = 2;
constexpr uint16_t DataCheckOffset = 3;

}  // namespace

void PacketLink::WaitForAttention() {
  exitRequested = 0;
  for (;;) {
    if (!uart_.ring().Empty()) {
      uart_.ReceiveByte();
      AnswerWithComplement();
      if (uart_.lastByte == AttentionByte) return;
    } else if (EscapePressed()) {
      exitRequested = 1;
      return;
    }
  }
}

bool PacketLink::EscapePressed() {
  pc::Registers regs;
  regs.set_ah(KeyboardPeek);
  machine_.Int(BiosKeyboard, regs);
  // An empty poll is this loop's wait: the BIOS idles the machine after repeated empty polls.
  if (regs.zf) return false;
  regs = {};
  regs.set_ah(KeyboardRead);
  machine_.Int(BiosKeyboard, regs);
  return regs.al() == EscapeCharacter;
}

void PacketLink::AnswerWithComplement() {
  WaitTransmitterEmpty();
  machine_.Out(uart_.portSet().txPort, static_cast<uint8_t>(uart_.lastByte ^ ComplementMask));
}

void PacketLink::WaitTransmitterEmpty() {
  while ((machine_.In(uart_.portSet().lsrPort) & uart::LsrTransmitterEmpty) == 0)
    machine_.IdleForLine();
}

void PacketLink::SendStatus(uint8_t code) {
  uart_.lastByte = code;
  uart_.SendByte();
  if (uart_.timedOut != 0) return;
  uart_.SendByte();
  if (uart_.timedOut != 0) return;
  uart_.lastByte = 0;
  uart_.SendByte();
}

void PacketLink::SendPacket() {
  pc::Memory& memory = machine_.memory();
  memory.Write8(packetBuffer + TypeOffset, packetType);
  memory.Write8(packetBuffer + LengthOffset, packetLength);
  memory.Write8(packetBuffer + HeaderCheckOffset, packetType ^ packetLength);
  uint8_t check = 0;
  for (uint16_t i = 0; i < packetLength; ++i)
    check ^= memory.Read8(packetBuffer + (SendDataOffset + i));
  memory.Write8(packetBuffer + DataCheckOffset, check);
  const uint16_t total = static_cast<uint16_t>(packetLength + SendDataOffset);
  for (uint16_t i = 0; i < total; ++i) {
    uart_.lastByte = memory.Read8(packetBuffer + i);
    uart_.SendByte();
    if (uart_.timedOut != 0) return;
  }
}

bool PacketLink::ReceiveInto(uint8_t& field) {
  uart_.ReceiveByte();
  if (uart_.timedOut != 0) return false;
  field = uart_.lastByte;
  return true;
}

void PacketLink::ReceivePacket() {
  uint8_t headerCheck = 0;
  if (!ReceiveInto(headerCheck) || !ReceiveInto(packetType) || !ReceiveInto(packetLength)) return;
  if ((headerCheck ^ packetType ^ packetLength) != 0) {
    DrainLine();
    checksumError = 1;
    return;
  }
  if ((packetType & StatusTypeBit) != 0) {
    checksumError = 0;
    return;
  }
  uint8_t check = 0;
  if (!ReceiveInto(check)) return;
  // A data packet with length 0 is taken as a packet with no data: only its check is tested.
  pc::Memory& memory = machine_.memory();
  for (uint16_t i = 0; i < packetLength; ++i) {
    uart_.ReceiveByte();
    if (uart_.timedOut != 0) return;
    memory.Write8(packetBuffer + i, uart_.lastByte);
    check ^= uart_.lastByte;
  }
  checksumError = check == 0 ? 0 : 1;
}

void PacketLink::DrainLine() {
  const uint16_t lsrPort = uart_.portSet().lsrPort;
  for (;;) {
    bool dataSeen = false;
    for (uint32_t read = 0; read < DrainPassReads && !dataSeen; ++read) {
      dataSeen = (machine_.In(lsrPort) & uart::LsrDataReady) != 0;
    }
    if (!dataSeen) return;
    uart_.ReceiveByte();
    if (uart_.timedOut != 0) return;
  }
}

}  // namespace dskhub::link
