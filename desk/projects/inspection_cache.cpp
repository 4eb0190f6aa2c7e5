/*
 * A per-thread stack of caches linked through outer_: destroying the innermost one makes its outer
 * one current again.
 */
#include "desk/projects/inspection_cache.h"

namespace tav {

namespace {
thread_local InspectionCache* innermost = nullptr;
}

InspectionCache::InspectionCache() : outer_(innermost) { innermost = this; }

InspectionCache::~InspectionCache() { innermost = outer_; }

InspectionCache* InspectionCache::current() { return innermost; }

}  // namespace tav
