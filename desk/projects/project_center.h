#pragma once
// The project center's table as values: one row per project record, in list order.
#include <string>
#include <vector>

#include "common/json_store.h"

namespace tav {

class ProjectStore;

struct ProjectCenterRow {
  std::string id;
  std::string name;
  std::string path;
  std::string groups;    // group count
  std::string progress;  // "{submitted} / {groups}"
  std::string videos;    // captured videos
  std::string updated;
};

std::vector<ProjectCenterRow> project_center_rows(const ProjectStore& store);

// The question asked before a record is deleted.
std::string delete_project_question(const std::string& name);

}  // namespace tav
