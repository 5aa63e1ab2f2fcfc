#include "pc/heap.h"

#include <algorithm>
#include <iterator>

namespace dskhub::pc {

namespace {
constexpr uint32_t HeaderParagraphs = 1;
}

ParagraphHeap::ParagraphHeap(uint16_t firstSegment, uint32_t paragraphs) {
  if (paragraphs > 0) blocks_[firstSegment] = Block{paragraphs, false};
}

std::optional<uint16_t> ParagraphHeap::Allocate(uint16_t paragraphs) {
  const uint32_t needed = paragraphs + HeaderParagraphs;
  for (auto& [start, block] : blocks_) {
    if (block.used || block.paragraphs < needed) continue;
    if (block.paragraphs > needed) blocks_[start + needed] = Block{block.paragraphs - needed};
    block = Block{needed, true};
    return static_cast<uint16_t>(start + HeaderParagraphs);
  }
  return std::nullopt;
}

bool ParagraphHeap::Free(uint16_t segment) {
  auto it = blocks_.find(uint32_t{segment} - HeaderParagraphs);
  if (segment < HeaderParagraphs || it == blocks_.end() || !it->second.used) return false;
  it->second.used = false;
  auto next = std::next(it);
  if (next != blocks_.end() && !next->second.used) {
    it->second.paragraphs += next->second.paragraphs;
    blocks_.erase(next);
  }
  if (it != blocks_.begin()) {
    auto previous = std::prev(it);
    if (!previous->second.used) {
      previous->second.paragraphs += it->second.paragraphs;
      blocks_.erase(it);
    }
  }
  return true;
}

uint16_t ParagraphHeap::LargestFree() const {
  uint32_t largest = 0;
  for (const auto& [start, block] : blocks_) {
    if (!block.used) largest = std::max(largest, block.paragraphs - HeaderParagraphs);
  }
  return static_cast<uint16_t>(std::min<uint32_t>(largest, 0xFFFF));
}

}  // namespace dskhub::pc
