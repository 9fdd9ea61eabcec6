#include "Core/interfaces/ServicePointers.h"

namespace qv {

namespace {
// Constant-initialised, so it is usable by constructors that run during static initialisation.
constinit QvServicePointers g_services{};
}  // namespace

QvServicePointers& Services() { return g_services; }

}  // namespace qv
