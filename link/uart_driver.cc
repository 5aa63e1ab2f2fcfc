#include "link/uart_driver.h"

#include "link/edition.h"

namespace dskhub::link {
namespace {

constexpr uint8_t DosInterrupt = 0x21;
constexpr uint8_t DosSetVector = 0x25;
constexpr uint8_t DosGetVector = 0x35;
constexpr std::string_view ReceiveErrorLine = "Receive Error";

}  // namespace

ShortString HexByte(uint8_t value) {
  constexpr std::string_view Digits = "0123456789ABCDEF";
  ShortString text;
  text.Append(Digits[value >> 4]);
  text.Append(Digits[value & 0x0F]);
  return text;
}

UartDriver::UartDriver(pc::Machine& machine, TickTimer& timer, Console& console)
    : machine_(machine), timer_(timer), console_(console), ring_(machine), receiveError_(machine) {
  isrAddress_ = machine_.RegisterProgramHandler([this](pc::Registers&) { SerialIsr(); });
}

void UartDriver::InitUart() {
  const PortSet& p = portSet_;
  machine_.In(p.rxPort);
  machine_.In(p.lsrPort);
  machine_.Out(p.lcrPort, uart::LcrDivisorLatch);
  machine_.Out(p.txPort, uart::Divisor115200Low);
  machine_.Out(p.ierPort, uart::Divisor115200High);
  machine_.Out(p.lcrPort, uart::Lcr8N1);
  machine_.Out(p.ierPort, uart::IerNone);
  if constexpr (!IsEdition10) {
    machine_.Out(p.fcrPort, uart::FcrEnable);
    machine_.Out(p.fcrPort, uart::FcrEnableAndClearReceive);
  }
}

void UartDriver::HookSerialIrq() {
  const PortSet& p = portSet_;
  SetIrqMask(true);
  machine_.Out(p.mcrPort, uart::McrDtrRtsOut1Out2);
  savedSerialVector_ = GetVector(irqVector());
  SetVector(irqVector(), isrAddress_);
  hooked_ = true;
  machine_.In(p.rxPort);
  machine_.In(p.lsrPort);
  machine_.Out(p.ierPort, uart::IerReceivedData);
  SetIrqMask(false);
}

void UartDriver::UnhookSerialIrq() {
  SetVector(irqVector(), savedSerialVector_);
  hooked_ = false;
}

void UartDriver::RestoreIfHooked() {
  if (!hooked_) return;
  machine_.memory().SetVector(irqVector(), savedSerialVector_);
  hooked_ = false;
}

void UartDriver::SendByte() {
  timer_.SetTickCount(timeoutTicks);
  for (;;) {
    if (timer_.tickCount() == 0) {
      timedOut = 1;
      return;
    }
    if ((machine_.In(portSet_.msrPort) & uart::MsrCts) != 0 &&
        (machine_.In(portSet_.lsrPort) & uart::LsrTransmitterEmpty) != 0) {
      machine_.Out(portSet_.txPort, lastByte);
      return;
    }
    machine_.IdleForLine();
  }
}

void UartDriver::ReceiveByte() {
  if constexpr (!IsEdition10) {
    if (receiveError_.Get() != 0) console_.WriteLine(ReceiveErrorLine);
  }
  timer_.SetTickCount(timeoutTicks);
  for (;;) {
    if (timer_.tickCount() == 0) {
      timedOut = 1;
      return;
    }
    if (!ring_.Empty()) {
      lastByte = ring_.Take();
      return;
    }
    machine_.IdleForLine();
  }
}

void UartDriver::SerialIsr() {
  std::string echo;
  if constexpr (IsEdition10) {
    TakeWhileDataReady();
  } else {
    echo = TakeWaitingBytes();
  }
  machine_.Out(pic::CommandPort, pic::EndOfInterrupt);
  machine_.EnableInterrupts();
  for (char byte : echo) console_.Write(HexByte(static_cast<uint8_t>(byte)).view());
}

std::string UartDriver::TakeWaitingBytes() {
  std::string stored;
  receiveError_.Set(0);
  for (;;) {
    const uint8_t status = machine_.In(portSet_.lsrPort);
    if ((status & uart::LsrDataReady) == 0) {
      if ((status & uart::LsrLineErrors) != 0) receiveError_.Set(1);
      return stored;
    }
    const uint8_t byte = machine_.In(portSet_.rxPort);
    if ((status & uart::LsrLineErrors) != 0) {
      receiveError_.Set(1);  // the damaged byte is dropped
    } else if (ring_.Put(byte)) {
      stored.push_back(static_cast<char>(byte));
    } else {
      receiveError_.Set(1);  // no room: dropped, as an overrun would
    }
  }
}

void UartDriver::TakeWhileDataReady() {
  do {
    ring_.Put(machine_.In(portSet_.rxPort));  // a byte that finds the ring full is dropped
  } while ((machine_.In(portSet_.lsrPort) & uart::LsrDataReady) != 0);
}

void UartDriver::SetIrqMask(bool masked) {
  const uint8_t bit = static_cast<uint8_t>(1u << portSet_.irqLine);
  machine_.DisableInterrupts();
  const uint8_t mask = machine_.In(pic::MaskPort);
  machine_.Out(pic::MaskPort, static_cast<uint8_t>(masked ? mask | bit : mask & ~bit));
  machine_.EnableInterrupts();
}

pc::FarPtr UartDriver::GetVector(uint8_t vector) {
  pc::Registers regs;
  regs.set_ah(DosGetVector);
  regs.set_al(vector);
  machine_.Int(DosInterrupt, regs);
  return {regs.es, regs.bx};
}

void UartDriver::SetVector(uint8_t vector, pc::FarPtr handler) {
  pc::Registers regs;
  regs.set_ah(DosSetVector);
  regs.set_al(vector);
  regs.ds = handler.segment;
  regs.dx = handler.offset;
  machine_.Int(DosInterrupt, regs);
}

}  // namespace dskhub::link
