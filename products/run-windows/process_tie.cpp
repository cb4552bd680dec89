#include "products/run-windows/process_tie.h"

namespace vellum_run {

bool tie_to_launcher(HANDLE process, DWORD* error) {
    // The handle stays open for the launcher's lifetime on purpose.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        *error = GetLastError();
        return false;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, process)) {
        *error = GetLastError();
        CloseHandle(job);
        return false;
    }
    return true;
}

}  // namespace vellum_run
