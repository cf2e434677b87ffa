/*
 * Sets an object's id back to 0 and, on a deep clear, calls the child hook, which does nothing
 * here.
 */
#include <calyx/PersistentObject.h>

namespace Calyx {

PersistentObject::~PersistentObject() = default;

void PersistentObject::clearId(bool deep)
{
  id_ = 0;
  if (deep) clearChildIds_();
}

void PersistentObject::clearChildIds_() {}

} // namespace Calyx
