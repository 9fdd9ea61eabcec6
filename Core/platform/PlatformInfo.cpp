// The platform record: directories, operating-system and processor identification.
#include <fcntl.h>
#include <sys/utsname.h>

#include <bit>

#include "Core/platform/BoundedCopy.h"
#include "Core/platform/Cpuid.h"
#include "Core/platform/NativeText.h"
#include "Core/platform/PlatformLayer.h"

namespace qv::PlatformLayer {

namespace {

// Finds the end by the terminator, so buf must already hold a terminated text; the space passed on
// is what remains after it.
void Append(char16_t* buf, std::int32_t chars, const char16_t* text) {
  const std::int32_t used = TextLength(buf);
  BoundedCopy(buf + used, chars - used, text);
}

void FillOs(PlatformInfo* info) {
  info->osKind = kOsKindLinux;
  BoundedCopy(info->osId, 128, u"linux");
  utsname names{};
  if (uname(&names) != 0) {
    BoundedCopy(info->osName, 256, u"Linux");
    return;
  }
  // Three fields of equal size hold three texts, two spaces and one terminator, because each
  // field's own terminator leaves a spare byte.
  char text[3 * sizeof(names.release)];
  std::int32_t n = 0;
  const char* parts[] = {names.sysname, " ", names.release, " ", names.machine};
  for (const char* part : parts) {
    for (const char* p = part; *p && n < std::int32_t(sizeof(text)) - 1; ++p) text[n++] = *p;
  }
  text[n] = 0;
  NativeText::FromUtf8(info->osName, 256, text);
}

}  // namespace

void CpuDetect(PlatformInfo* info, const CpuidValues& values) {
  info->machineId = kMachineIdX86;
  info->endianFlags = std::endian::native == std::endian::little ? 1 : 2;
  info->cpuCaps = 0;
  // Both texts start with a fixed prefix that Append extends below, so these copies must come
  // first.
  BoundedCopy(info->cpuName, 256, u"Intel ");
  BoundedCopy(info->cpuId, 128, u"intel.i32.");
  const char16_t* name;
  const char16_t* id;
  std::uint32_t level;
  if (!values.available) {
    name = u"486", id = u"blend", level = 1;
  } else if (values.signature == 0) {
    // CPUID exists but gave no signature: the texts say so and cpuCaps stays 0, without a level.
    Append(info->cpuName, 256, u"486 (cpuid error)");
    Append(info->cpuId, 128, u"blend");
    return;
  } else {
    // Family is bits 8-11 and model bits 4-7. Signature 0x673 gives family 6, model 7, so "Pentium
    // III" at level 6; the extended family bits are not read, so family 15 lands there too.
    const std::uint32_t family = (values.signature >> 8) & 0xf;
    const std::uint32_t model = (values.signature >> 4) & 0xf;
    if (family == 5 && model > 3) {
      name = u"Pentium MMX", id = u"pmmx", level = 3;
    } else if (family == 6 && model < 3) {
      name = u"Pentium PRO", id = u"ppro", level = 4;
    } else if (family == 6 && model <= 6) {
      name = u"Pentium II", id = u"p2", level = 5;
    } else if (family >= 6) {
      name = u"Pentium III", id = u"p3", level = 6;
    } else {
      name = u"Pentium", id = u"pentium", level = 2;
    }
    // Bit 23 of leaf 1 EDX reports MMX. It is kept above the level byte, so level 6 with MMX
    // becomes 0x106.
    if (values.features & (1u << 23)) info->cpuCaps |= 0x100;
  }
  info->cpuCaps |= level;
  Append(info->cpuName, 256, name);
  Append(info->cpuId, 128, id);
}

void CpuDetect(PlatformInfo* info) {
  // Signature and features start at 0 and stay so without CPUID, where only `available` is looked
  // at.
  CpuidValues values{CpuidAvailable() != 0, 0, 0};
  if (values.available) Cpuid(1, &values.signature, &values.features);
  CpuDetect(info, values);
}

void FillPlatformInfo(PlatformInfo* info) {
  info->reserved[1] = 0;
  InitThreads();
  GetTempFolder(info->tempDir, 1024);
  GetCurrentFolder(info->currentDir, 1024);
  info->platformId = kPlatformId;
  // F_GETFD fails when descriptor 0 is not open, so this tests for a standard input without
  // reading from it; the flags come to 13 or 14.
  info->platformFlags =
      kPlatformAlways | (fcntl(0, F_GETFD) != -1 ? kPlatformHasStdin : kPlatformNoStdin);
  FillOs(info);
  CpuDetect(info);
}

}  // namespace qv::PlatformLayer
