// The object model: the base contract every interface starts with, the
// descriptor every object answers, and the one implementation base that
// gives every class its reference counting, QueryInterface and Supports.
#pragma once

#include <new>
#include <utility>

#include "Core/base/KernelHooks.h"
#include "Core/base/ModuleBook.h"
#include "Core/interfaces/IQvObject.h"
#include "Core/interfaces/QvTypes.h"
#include "Core/platform/BoundedCopy.h"

namespace qv {

// The shared descriptor answers.
struct ComponentDefaults {
  static constexpr const char16_t* kMakerCopyright = u"Copyright (c) the kroma developers";
  static constexpr const char16_t* kToolsCopyright = u"Copyright (c) the Quarvel tools developers";
  static ClassId ReturnZeroId() { return 0; }
  static ClassId ApplicationCategory() { return kCategoryApplication; }
  static ErrorCode EmptyText(char16_t* buf, std::int32_t chars) { return BoundedCopy(buf, chars, u""); }
  static ErrorCode MakerCopyright(char16_t* buf, std::int32_t chars) {
    return BoundedCopy(buf, chars, kMakerCopyright);
  }
  static ErrorCode ToolsCopyright(char16_t* buf, std::int32_t chars) {
    return BoundedCopy(buf, chars, kToolsCopyright);
  }
  static std::uint32_t Version100() { return kVersion100; }
};

// What a class's descriptor reports. Texts are static; null reads as "".
struct ComponentDescription {
  ClassId classId = 0;
  ClassId category = 0;
  const char16_t* name = nullptr;
  const char16_t* info = nullptr;
  const char16_t* copyright = nullptr;
  const char16_t* properties = nullptr;
  std::uint32_t version = kVersion100;
};

// Object memory: core objects come from the internal heap, application
// objects through the memory service; both zero-filled.
void* AllocObjectMemory(Module module, std::size_t size);
void FreeObjectMemory(Module module, void* block);

// Implementation base of every class.
//   Derived   the class; it provides `static constexpr ComponentDescription kDescription`
//             (or overrides the descriptor operations it answers differently).
//   M         the module whose live count the object belongs to.
//   Interfaces the class's working interfaces, in its declared order; each has `kIid`.
// QueryInterface answers the two descriptor IIDs and each interface's kIid;
// Supports answers the interfaces' IIDs. A class with other lists defines
// `void* FindInterface(ClassId)` or `bool SupportsInterface(ClassId)` itself.
template <class Derived, Module M, class... Interfaces>
class QvObject : public IComponentInfo, public Interfaces... {
 public:
  static constexpr Module kModule = M;

  std::int32_t AddRef() override { return ++refCount_; }

  std::int32_t Release() override {
    if (--refCount_ != floor_) return refCount_;
    // A handler of the "about to be destroyed" event may add and drop a
    // reference; that must not destroy the object a second time.
    if (dying_) return 0;
    dying_ = true;
    IComponentInfo* identity = this;
    const ClassId classId = GetClassId();
    RaiseObjectEvent(kEventDestroying, identity, classId);
    Derived* self = static_cast<Derived*>(this);
    self->Derived::~Derived();
    FreeObjectMemory(M, self);
    RaiseObjectEvent(kEventDestroyed, identity, classId);
    return 0;
  }

  ErrorCode QueryInterface(ClassId iid, void** out) override {
    if (!out) return RecordError(err::kInvalidArg);
    *out = nullptr;
    void* found = (iid == kIidObject || iid == kIidComponentInfo)
                      ? static_cast<IComponentInfo*>(this)
                      : static_cast<Derived*>(this)->FindInterface(iid);
    if (!found) return RecordError(err::kNoInterface);
    static_cast<IQvObject*>(static_cast<IComponentInfo*>(this))->AddRef();
    *out = found;
    return RecordError(err::kOk);
  }

  std::int32_t Supports(ClassId iid) override {
    return static_cast<Derived*>(this)->SupportsInterface(iid) ? kSupported : 0;
  }

  ClassId GetClassId() override { return Derived::kDescription.classId; }
  ClassId GetCategory() override { return Derived::kDescription.category; }
  ErrorCode GetName(char16_t* buf, std::int32_t chars) override {
    return BoundedCopy(buf, chars, Derived::kDescription.name);
  }
  ErrorCode GetInfo(char16_t* buf, std::int32_t chars) override {
    return BoundedCopy(buf, chars, Derived::kDescription.info);
  }
  ErrorCode GetCopyright(char16_t* buf, std::int32_t chars) override {
    return BoundedCopy(buf, chars, Derived::kDescription.copyright);
  }
  ErrorCode GetProperties(char16_t* buf, std::int32_t chars) override {
    return BoundedCopy(buf, chars, Derived::kDescription.properties);
  }
  std::int32_t GetExtra1() override { return 0; }
  std::int32_t GetExtra2() override { return 0; }
  std::uint32_t GetVersion() override { return Derived::kDescription.version; }

  // Default interface lists, from the template arguments.
  void* FindInterface([[maybe_unused]] ClassId iid) {
    void* found = nullptr;
    ((found = found ? found : (iid == Interfaces::kIid ? static_cast<Interfaces*>(this) : nullptr)), ...);
    return found;
  }
  bool SupportsInterface([[maybe_unused]] ClassId iid) const { return ((iid == Interfaces::kIid) || ...); }

  IComponentInfo* Descriptor() { return this; }
  std::int32_t RefCount() const { return refCount_; }

 protected:
  QvObject() { Book(M).Inc(); }
  ~QvObject() { Book(M).Dec(); }
  QvObject(const QvObject&) = delete;
  QvObject& operator=(const QvObject&) = delete;

  // While the kernel registers a server's classes, objects are made only to
  // be described: constructors create no sub-objects and destructors skip clean-up.
  static bool Registering() { return (GetKernelState() & kStateRegistering) != 0; }

  // Raising the floor keeps an object that holds references to itself alive.
  void SetReleaseFloor(std::int32_t floor) { floor_ = floor; }

 private:
  std::int32_t refCount_ = 1;
  std::int32_t floor_ = 0;
  bool dying_ = false;
};

// Allocates and constructs an object of class T from its module's heap; the
// caller holds the initial reference. Null when the memory cannot be had.
template <class T, class... Args>
T* NewObject(Args&&... args) {
  void* block = AllocObjectMemory(T::kModule, sizeof(T));
  if (!block) return nullptr;
  return new (block) T(std::forward<Args>(args)...);
}

// An intrusive reference holder for internal code.
template <class T>
class QvPtr {
 public:
  QvPtr() = default;
  QvPtr(std::nullptr_t) {}
  // Takes over a reference the caller already holds.
  static QvPtr Adopt(T* p) {
    QvPtr r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  explicit QvPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  QvPtr(const QvPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  QvPtr(QvPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~QvPtr() { Reset(); }
  QvPtr& operator=(QvPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  void Reset() {
    if (p_) {
      T* p = p_;
      p_ = nullptr;
      p->Release();
    }
  }
  // Hands the reference to the caller.
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  // For out-arguments: releases what is held and exposes the slot.
  T** Out() {
    Reset();
    return &p_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Asks `object` for interface I; null when it does not answer.
template <class I, class O>
QvPtr<I> QueryAs(O* object) {
  QvPtr<I> result;
  if (object) object->QueryInterface(I::kIid, result.OutVoid());
  return result;
}

}  // namespace qv
