#include <algorithm>
#include <atomic>
#include <cwctype>

#include "platform/process.h"
#include "platform/process_parts.h"
#include "platform/win32_util.h"

namespace platform {
namespace {

// An owned handle.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  void close() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
  bool valid() const { return h != nullptr && h != INVALID_HANDLE_VALUE; }
};

std::string lastError(const std::string& what) {
  return what + ": " + systemMessage(GetLastError());
}

std::wstring envVar(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::wstring();
  std::wstring value(n, L'\0');
  DWORD got = GetEnvironmentVariableW(name, value.data(), n);
  if (got >= n) return std::wstring();
  value.resize(got);
  return value;
}

std::wstring lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

bool isFile(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The file names to try in a directory: the name itself when it already
// has an extension, then the name with each PATHEXT extension.
std::vector<std::string> candidateNames(const std::string& name) {
  std::wstring exts = envVar(L"PATHEXT");
  if (exts.empty()) exts = L".COM;.EXE;.BAT;.CMD";
  std::string list = narrow(exts);
  std::vector<std::string> names;
  if (name.find('.') != std::string::npos) names.push_back(name);
  for (std::string_view ext : splitSearchList(PathSyntax::Windows, list)) {
    if (!ext.empty()) names.push_back(name + narrow(lower(widen(ext))));
  }
  return names;
}

bool isBatchFile(const std::wstring& path) {
  std::wstring l = lower(path);
  auto endsWith = [&](std::wstring_view ext) {
    return l.size() >= ext.size() && l.compare(l.size() - ext.size(), ext.size(), ext) == 0;
  };
  return endsWith(L".bat") || endsWith(L".cmd");
}

// Finds program on PATH (searchProgram), never through the current
// directory: the implicit search there that CreateProcess would make is
// not made. Only the file check and the PATHEXT forms are this system's.
bool findProgram(const std::string& program, std::wstring* path, std::string* err) {
  std::vector<std::string> names = candidateNames(program);
  auto exists = [](const std::string& candidate) {
    std::wstring wide;
    return widenPath(candidate, &wide) && isFile(wide);
  };
  std::string found;
  if (!searchProgram(PathSyntax::Windows, program, narrow(envVar(L"PATH")), names, exists, &found,
                     err)) {
    return false;
  }
  if (!widenPath(found, path)) {
    *err = "program \"" + found + "\" is not an executable file";
    return false;
  }
  if (isBatchFile(*path)) {
    *err = "program \"" + found + "\" is a batch file; refused";
    return false;
  }
  return true;
}

// One end of an overlapped pipe that this process reads.
struct Reader {
  Handle pipe;
  Handle event;
  OVERLAPPED ov = {};
  std::string* sink = nullptr;  // null: read and discard
  char buf[65536];
  bool open = false;
  bool pending = false;
};

// Makes a pipe whose read end is overlapped (anonymous pipes cannot be)
// and whose write end the child inherits.
bool makePipe(Reader* r, Handle* childEnd, std::string* err) {
  static std::atomic<unsigned> counter{0};
  std::wstring name = L"\\\\.\\pipe\\korvanel-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount64());
  r->pipe.h = CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr);
  if (!r->pipe.valid()) {
    *err = lastError("create pipe");
    return false;
  }
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  childEnd->h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!childEnd->valid()) {
    *err = lastError("open pipe");
    return false;
  }
  r->event.h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!r->event.valid()) {
    *err = lastError("create event");
    return false;
  }
  r->ov.hEvent = r->event.h;
  r->open = true;
  return true;
}

// Starts the next read. Returns false when the pipe is closed.
bool startRead(Reader* r, size_t limit) {
  DWORD want = sizeof r->buf;
  if (r->sink != nullptr) {
    size_t room = limit + 1 - std::min(limit + 1, r->sink->size());
    want = static_cast<DWORD>(std::min<size_t>(want, room));
    if (want == 0) return true;
  }
  ResetEvent(r->event.h);
  if (!ReadFile(r->pipe.h, r->buf, want, nullptr, &r->ov) && GetLastError() != ERROR_IO_PENDING) {
    r->open = false;
    return false;
  }
  // A read that completed at once still signals the event.
  r->pending = true;
  return true;
}

// Takes the result of a finished read and starts the next one.
void finishRead(Reader* r, size_t limit) {
  DWORD n = 0;
  r->pending = false;
  if (!GetOverlappedResult(r->pipe.h, &r->ov, &n, FALSE)) {
    r->open = false;
    return;
  }
  if (r->sink != nullptr) r->sink->append(r->buf, n);
  startRead(r, limit);
}

void cancelRead(Reader* r) {
  if (!r->pending) return;
  CancelIoEx(r->pipe.h, &r->ov);
  DWORD n = 0;
  GetOverlappedResult(r->pipe.h, &r->ov, &n, TRUE);
  r->pending = false;
}

}  // namespace

struct Child {
  Reader out, errs;
  Handle job, process;
  bool inJob = false;
  bool ended = false;  // the process itself has been seen to end
  ~Child() {
    cancelRead(&out);
    cancelRead(&errs);
    // The job closes with its last handle, killing whatever is left in it.
  }
};

void ChildDeleter::operator()(Child* child) const { delete child; }

char searchPathSeparator() { return ';'; }

ChildPtr spawnChild(const std::string& program, const std::vector<std::string>& args,
                    std::string* err) {
  std::wstring path;
  if (!findProgram(program, &path, err)) return nullptr;

  ChildPtr child(new Child);
  Handle outChild, errChild, nullIn;
  if (!makePipe(&child->out, &outChild, err) || !makePipe(&child->errs, &errChild, err)) {
    return nullptr;
  }
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  nullIn.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!nullIn.valid()) {
    *err = lastError("open NUL");
    return nullptr;
  }

  // Only the three standard handles are inherited.
  HANDLE inherit[3] = {nullIn.h, outChild.h, errChild.h};
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) {
    *err = lastError("start " + narrow(path));
    return nullptr;
  }
  struct AttrListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttrListGuard() { DeleteProcThreadAttributeList(list); }
  } attrGuard{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                 sizeof inherit, nullptr, nullptr)) {
    *err = lastError("start " + narrow(path));
    return nullptr;
  }

  STARTUPINFOEXW si = {};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nullIn.h;
  si.StartupInfo.hStdOutput = outChild.h;
  si.StartupInfo.hStdError = errChild.h;
  si.lpAttributeList = attrs;

  std::wstring cmd = widen(windowsCommandLine(narrow(path), args));
  std::vector<wchar_t> cmdBuf(cmd.begin(), cmd.end());
  cmdBuf.push_back(L'\0');

  // A job holds the child and whatever it starts, so that one kill reaches
  // them all. The job's handle is this process's alone (not inherited), so
  // when this process ends in any way, killed or interrupted included, the
  // system closes it, and KILL_ON_JOB_CLOSE kills what is left in the job.
  child->job.h = CreateJobObjectW(nullptr, nullptr);
  if (child->job.valid()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(child->job.h, JobObjectExtendedLimitInformation, &info, sizeof info);
  }

  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(path.c_str(), cmdBuf.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &si.StartupInfo, &pi)) {
    *err = lastError("start " + narrow(path));
    return nullptr;
  }
  child->process.h = pi.hProcess;
  Handle thread;
  thread.h = pi.hThread;
  // Without a job (one could not be made or joined) the kill reaches the
  // child alone.
  child->inJob = child->job.valid() && AssignProcessToJobObject(child->job.h, child->process.h);
  ResumeThread(thread.h);
  return child;
}

PumpEnd pumpOutput(Child& child, RunTimes& times, std::string* output) {
  child.out.sink = output;
  startRead(&child.out, kMaxProgramOutput);
  startRead(&child.errs, 0);
  while (child.out.open || child.errs.open) {
    HANDLE events[3];
    Reader* readers[2];
    DWORD n = 0;
    for (Reader* r : {&child.out, &child.errs}) {
      if (!r->open) continue;
      events[n] = r->event.h;
      readers[n++] = r;
    }
    // The process itself ending starts the grace for its output.
    DWORD waits = n;
    if (!child.ended) events[waits++] = child.process.h;
    int wait = msUntil(times.readUntil());
    if (wait == 0) return times.grace ? PumpEnd::GraceOver : PumpEnd::Deadline;
    DWORD w = WaitForMultipleObjects(waits, events, FALSE, static_cast<DWORD>(wait));
    if (w == WAIT_TIMEOUT) continue;
    if (w == WAIT_FAILED) return PumpEnd::Failed;
    if (w >= WAIT_OBJECT_0 && w < WAIT_OBJECT_0 + n) {
      Reader* r = readers[w - WAIT_OBJECT_0];
      finishRead(r, r->sink != nullptr ? kMaxProgramOutput : 0);
    } else if (w == WAIT_OBJECT_0 + n) {
      child.ended = true;
      times.programEnded(Clock::now());
    }
    // A wait returns the first object that is ready, so output that keeps
    // coming would hide the process's end: look at it after every wake.
    if (!child.ended && WaitForSingleObject(child.process.h, 0) == WAIT_OBJECT_0) {
      child.ended = true;
      times.programEnded(Clock::now());
    }
    if (output->size() > kMaxProgramOutput) return PumpEnd::Overflow;
  }
  return PumpEnd::EndOfFile;
}

void killChild(Child& child) {
  if (child.inJob) TerminateJobObject(child.job.h, 1);
  TerminateProcess(child.process.h, 1);
}

ChildExit reapChild(Child& child, const RunTimes& times, bool killed, bool* killedAtDeadline) {
  cancelRead(&child.out);
  cancelRead(&child.errs);
  // Both pipes are closed; the child may still be running.
  if (!killed) {
    int wait = msUntil(times.limit);
    if (wait == 0 ||
        WaitForSingleObject(child.process.h, static_cast<DWORD>(wait)) != WAIT_OBJECT_0) {
      *killedAtDeadline = true;
      killChild(child);
    }
  }
  WaitForSingleObject(child.process.h, INFINITE);
  ChildExit exit;
  DWORD code = 1;
  if (!GetExitCodeProcess(child.process.h, &code)) code = 1;
  exit.exited = true;
  exit.status = code;
  return exit;
}

}  // namespace platform
