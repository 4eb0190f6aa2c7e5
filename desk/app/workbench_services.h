#pragma once
// The subsystems the workbench pages work with; the pages never see App.
namespace tav {

class AccountRegistry;
class BrowserLauncher;
class DiagnosticsExport;
class JobQueue;
class JobStore;
class ProjectStore;
class Scheduler;
class SiteProfile;
class VideoLibrary;
struct Context;

struct WorkbenchServices {
  Context& ctx;
  AccountRegistry& accounts;
  BrowserLauncher& browsers;
  ProjectStore& projects;
  JobStore& jobs;
  JobQueue& queue;
  Scheduler& scheduler;
  VideoLibrary& videos;
  SiteProfile& site_profile;
  // "导出诊断包" of the scheduler page.
  DiagnosticsExport& diagnostics_export;
};

}  // namespace tav
