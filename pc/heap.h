// The DOS memory arena behind INT 21h 48h/49h: paragraph blocks over the heap area of
// conventional memory, each behind a one-paragraph header as DOS keeps them, first fit,
// neighbours merged on release. Owned by Machine.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace dskhub::pc {

class ParagraphHeap {
 public:
  ParagraphHeap(uint16_t firstSegment, uint32_t paragraphs);

  // The segment of a new block of `paragraphs`, or nothing when no free block is large enough.
  std::optional<uint16_t> Allocate(uint16_t paragraphs);
  // False when `segment` is not a block that Allocate returned and that is still in use.
  bool Free(uint16_t segment);
  // The largest block Allocate could return now.
  uint16_t LargestFree() const;

 private:
  struct Block {
    uint32_t paragraphs = 0;  // including the header
    bool used = false;
  };
  std::map<uint32_t, Block> blocks_;  // by first paragraph (the header's segment)
};

}  // namespace dskhub::pc
