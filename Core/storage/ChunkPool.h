// A bump allocator over twelve blocks of doubling size, freed all at once.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IContainers.h"

namespace qv {

class ChunkPool : public QvObject<ChunkPool, Module::Core, IChunkPool> {
 public:
  static constexpr ComponentDescription kDescription{kClsChunkPool};
  static constexpr std::int32_t kBlocks = 12;
  static constexpr std::int32_t kFirstBlockSize = 4096;

  ChunkPool() = default;
  ~ChunkPool();

  void FreeAll() override;
  void* Alloc(std::int32_t size, const void* source) override;
  // Tests whole blocks, so an address in the unused tail also gives 1.
  std::int32_t Owns(const void* address) override;

 private:
  // Doubles per index: block 0 has 4096 bytes, block 11 has 4096 << 11, or 8 MiB.
  static std::int64_t BlockSize(std::int32_t i) { return static_cast<std::int64_t>(kFirstBlockSize) << i; }

  std::uint8_t* blocks_[kBlocks] = {};
  // Bytes handed out per block, kept a multiple of 8 so each slice starts 8-aligned within it.
  std::int64_t used_[kBlocks] = {};
};

void CreateChunkPool(IComponentInfo** out);

}  // namespace qv
