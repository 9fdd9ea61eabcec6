// Sorting and binary search over fixed-size elements, the framework's one
// implementation. The service is a static object of the core module,
// published as Services().sort when constructed.
#pragma once

#include "Core/base/QvObject.h"
#include "Core/interfaces/IQvService.h"
#include "Core/interfaces/ISortService.h"

namespace qv {

// The algorithms themselves, for code that must not record errors. Counts
// and sizes are assumed valid; an index holds element numbers.
namespace sorting {
void Sort(void* base, std::int32_t count, std::int32_t size, void* user, CompareFn fn);
void SortIndexed(const void* base, std::int32_t count, std::int32_t size, void* user, CompareFn fn,
                 std::int32_t* index);
// Position of an element equal to key, or -1.
std::int32_t Search(const void* base, const void* key, std::int32_t count, std::int32_t size,
                    void* user, CompareFn fn, const std::int32_t* index);
// Position where key belongs: an equal element met by the halving, else the
// first element sorting after key, else count.
std::int32_t LowerBound(const void* base, const void* key, std::int32_t count, std::int32_t size,
                        void* user, CompareFn fn, const std::int32_t* index);
}  // namespace sorting

class SortService : public QvObject<SortService, Module::Core, ISortService, IQvService> {
 public:
  static constexpr ComponentDescription kDescription{kClsSortService};
  SortService();
  ~SortService();

  // Nothing to start or stop in either phase.
  ErrorCode Start(std::int32_t) override { return err::kOk; }
  ErrorCode Stop(std::int32_t) override { return err::kOk; }

  ErrorCode Sort(void* base, std::int32_t count, std::int32_t size, void* user, CompareFn fn) override;
  void* Search(const void* base, const void* key, std::int32_t count, std::int32_t size, void* user,
               CompareFn fn) override;
  void* LowerBound(const void* base, const void* key, std::int32_t count, std::int32_t size,
                   void* user, CompareFn fn) override;
  ErrorCode SortIndexed(const void* base, std::int32_t count, std::int32_t size, void* user,
                        CompareFn fn, std::int32_t* index) override;
  void* SearchIndexed(const void* base, const void* key, std::int32_t count, std::int32_t size,
                      void* user, CompareFn fn, const std::int32_t* index) override;
  std::int32_t* LowerBoundIndexed(const void* base, const void* key, std::int32_t count,
                                  std::int32_t size, void* user, CompareFn fn,
                                  std::int32_t* index) override;
};

// The class's create function: hands out the static object with one more reference.
void CreateSortService(IComponentInfo** out);
SortService& TheSortService();

}  // namespace qv
