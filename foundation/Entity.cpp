/*
 * Implements the two locked, owning entity containers. Each method takes the container's lock for
 * its whole body, and Remove, Clear and the destructors delete the entities they drop.
 */
#include "foundation/Entity.h"

namespace HBX2 {

CMapEntity::~CMapEntity() { Clear(); }

void CMapEntity::Add(CEntity* entity) {
  if (entity == nullptr) return;
  CAutoLock g(lock_);
  entities_.emplace(entity->key, entity);
}

CEntity* CMapEntity::Find(const std::string& key) {
  CAutoLock g(lock_);
  auto it = entities_.find(key);
  return it == entities_.end() ? nullptr : it->second;
}

void CMapEntity::Remove(CEntity* entity) {
  if (entity == nullptr) return;
  CAutoLock g(lock_);
  auto it = entities_.find(entity->key);
  // A different object stored under the same key is left alone, so only the exact pointer that is
  // stored gets deleted.
  if (it == entities_.end() || it->second != entity) return;
  delete entity;
  entities_.erase(it);
}

void CMapEntity::Clear() {
  CAutoLock g(lock_);
  // Each entity is deleted before its entry is erased, one at a time while the lock is held.
  while (!entities_.empty()) {
    auto it = entities_.begin();
    delete it->second;
    entities_.erase(it);
  }
}

int CMapEntity::Count() {
  CAutoLock g(lock_);
  return static_cast<int>(entities_.size());
}

CVectorEntity::~CVectorEntity() { Clear(); }

// A null pointer is stored as given, and Clear later deletes it with no effect.
void CVectorEntity::Add(CEntity* entity) {
  CAutoLock g(lock_);
  entities_.push_back(entity);
}

bool CVectorEntity::Contains(const void* entity) {
  if (entity == nullptr) return false;
  CAutoLock g(lock_);
  for (CEntity* e : entities_) {
    if (e == entity) return true;
  }
  return false;
}

void CVectorEntity::Clear() {
  CAutoLock g(lock_);
  while (!entities_.empty()) {
    delete entities_.front();
    entities_.erase(entities_.begin());
  }
}

int CVectorEntity::Count() {
  CAutoLock g(lock_);
  return static_cast<int>(entities_.size());
}

}  // namespace HBX2
