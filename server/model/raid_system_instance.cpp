// Publication of the process-wide root: RaidSystem::GetInstance.
//
// The published root is held by a shared pointer. Every thread keeps its own reference to the root
// it was last handed (a thread-local pin), so a root replaced by another thread is destroyed only
// after every thread that used it has asked for the root again or ended. A new root is built
// completely before it is published, so no reader ever sees one half-made.
#include <memory>

#include "platform/mutex.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

struct Publication {
  zb::Mutex buildLock;                                  // one build at a time
  zb::Mutex lock ACQUIRED_AFTER(buildLock);            // guards `current`
  std::shared_ptr<RaidSystem> current GUARDED_BY(lock);
};

// Never destroyed: threads that still run at exit may ask for the root.
Publication& ThePublication() {
  static Publication* publication = new Publication;
  return *publication;
}

thread_local std::shared_ptr<RaidSystem> pinned;
thread_local RaidSystem* underConstruction = nullptr;

std::shared_ptr<RaidSystem> Published() {
  zb::MutexLock guard(ThePublication().lock);
  return ThePublication().current;
}

}  // namespace

RaidSystem* AcquirePublishedRoot() {
  // Code that runs inside the constructor of a new root on this thread sees that root.
  if (underConstruction != nullptr) return underConstruction;
  std::shared_ptr<RaidSystem> root = Published();
  if (root && root->valid.load()) {
    pinned = root;
    root->WaitWhileBusy();
    return root.get();
  }
  zb::MutexLock build(ThePublication().buildLock);
  root = Published();
  if (root && root->valid.load()) {
    build.Unlock();
    pinned = root;
    root->WaitWhileBusy();
    return root.get();
  }
  if (root) root->SaveAllProgressSamples();  // the new root's objects continue its estimates

  struct ConstructionMark {
    ConstructionMark() = default;
    ~ConstructionMark() { underConstruction = nullptr; }
  } mark;
  // The constructor runs before anyone else can see the root; code it calls that asks for the root
  // on this thread gets the one being built.
  void* memory = ::operator new(sizeof(RaidSystem));
  underConstruction = static_cast<RaidSystem*>(memory);
  std::shared_ptr<RaidSystem> fresh;
  try {
    fresh.reset(new (memory) RaidSystem());
  } catch (...) {
    ::operator delete(memory);
    throw;
  }
  underConstruction = nullptr;
  {
    zb::MutexLock guard(ThePublication().lock);
    ThePublication().current = fresh;  // the old root is retired: it lives on while pinned
  }
  build.Unlock();
  pinned = fresh;
  fresh->WaitWhileBusy();
  return fresh.get();
}

RaidSystem* RaidSystem::GetInstance() { return AcquirePublishedRoot(); }

}  // namespace zb
