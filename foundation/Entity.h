// CEntity and the two locked, owning containers of entities. A container deletes its
// entities on Remove/Clear and when it is destroyed; an entity's destructor runs under
// the container's lock and must not call back into that container.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/platform/CriticalSection.h"

namespace HBX2 {

class CEntity {
 public:
  virtual ~CEntity() = default;
  std::string key;  // key in a CMapEntity; set by the owner before Add
};

class CMapEntity {
 public:
  CMapEntity() = default;
  virtual ~CMapEntity();

  // Keeps an existing entry with the same key; the new entity is then not inserted
  // (and stays the caller's).
  void Add(CEntity* entity);
  CEntity* Find(const std::string& key);
  // Deletes `entity` when its key is present; otherwise nothing.
  void Remove(CEntity* entity);
  void Clear();
  int Count();

 protected:
  CCriticalSection lock_;
  std::map<std::string, CEntity*> entities_;  // -- protected by lock_
};

class CVectorEntity {
 public:
  CVectorEntity() = default;
  virtual ~CVectorEntity();

  void Add(CEntity* entity);
  // Compares pointers only, never dereferences; null never matches.
  bool Contains(const void* entity);
  void Clear();
  int Count();

 protected:
  CCriticalSection lock_;
  std::vector<CEntity*> entities_;  // -- protected by lock_
};

}  // namespace HBX2
