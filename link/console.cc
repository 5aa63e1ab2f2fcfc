#include "link/console.h"

#include <string>

namespace dskhub::link {

void Console::WriteNumber(uint32_t value) {
  Write(std::to_string(value));
}

}  // namespace dskhub::link
