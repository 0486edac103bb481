#include <algorithm>
#include <atomic>
#include <cwctype>

#include "platform/process.h"
#include "platform/win32_util.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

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

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "C:\dir" or "\\server\share": absolute. "dir", ".", "C:dir" and "\dir"
// (relative to the current drive) are not.
bool isAbsolute(std::wstring_view p) {
  if (p.size() >= 3 && std::iswalpha(p[0]) && p[1] == L':' && isSeparator(p[2])) return true;
  return p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1]);
}

bool isFile(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::vector<std::wstring> splitList(std::wstring_view list) {
  std::vector<std::wstring> out;
  for (;;) {
    size_t semi = list.find(L';');
    std::wstring entry(list.substr(0, semi));
    // An entry may be wrapped in double quotes ("C:\Program Files\x").
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') {
      entry = entry.substr(1, entry.size() - 2);
    }
    out.push_back(entry);
    if (semi == std::wstring_view::npos) break;
    list.remove_prefix(semi + 1);
  }
  return out;
}

// The file names to try in a directory: the name itself when it already
// has an extension, then the name with each PATHEXT extension.
std::vector<std::wstring> candidateNames(const std::wstring& name) {
  std::wstring exts = envVar(L"PATHEXT");
  if (exts.empty()) exts = L".COM;.EXE;.BAT;.CMD";
  std::vector<std::wstring> names;
  if (name.find(L'.') != std::wstring::npos) names.push_back(name);
  for (const std::wstring& ext : splitList(exts)) {
    if (!ext.empty()) names.push_back(name + lower(ext));
  }
  return names;
}

std::wstring joinPath(const std::wstring& dir, const std::wstring& name) {
  if (dir.empty()) return name;
  if (isSeparator(dir.back())) return dir + name;
  return dir + L"\\" + name;
}

bool findInDir(const std::wstring& dir, const std::vector<std::wstring>& names,
               std::wstring* found) {
  for (const std::wstring& n : names) {
    std::wstring candidate = joinPath(dir, n);
    if (isFile(candidate)) {
      *found = candidate;
      return true;
    }
  }
  return false;
}

bool isBatchFile(const std::wstring& path) {
  std::wstring l = lower(path);
  auto endsWith = [&](std::wstring_view ext) {
    return l.size() >= ext.size() && l.compare(l.size() - ext.size(), ext.size(), ext) == 0;
  };
  return endsWith(L".bat") || endsWith(L".cmd");
}

// Finds program on PATH, never through the current directory: the implicit
// search there that CreateProcess would make is not made, and a match in
// it or through a relative entry only changes the error text.
bool findProgram(const std::string& program, std::wstring* path, std::string* err) {
  if (program.empty()) {
    *err = "empty program name";
    return false;
  }
  std::wstring name = widen(program);
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    if (!isAbsolute(name)) {
      *err = "program \"" + program + "\" is a relative path; refused";
      return false;
    }
    if (!isFile(name)) {
      *err = "program \"" + program + "\" is not an executable file";
      return false;
    }
    *path = name;
  } else {
    std::vector<std::wstring> names = candidateNames(name);
    bool relativeMatch = false;
    std::wstring found;
    if (findInDir(L".", names, &found)) relativeMatch = true;
    bool ok = false;
    for (const std::wstring& dir : splitList(envVar(L"PATH"))) {
      if (!findInDir(dir.empty() ? L"." : dir, names, &found)) continue;
      if (isAbsolute(dir)) {
        ok = true;
        break;
      }
      relativeMatch = true;
    }
    if (!ok) {
      if (relativeMatch) {
        *err = "program \"" + program + "\" found only relative to the current directory; refused";
      } else {
        *err = "program \"" + program + "\" not found on the executable search path";
      }
      return false;
    }
    *path = found;
  }
  if (isBatchFile(*path)) {
    *err = "program \"" + narrow(*path) + "\" is a batch file; refused";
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

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
}

}  // namespace

char searchPathSeparator() { return ';'; }

bool runLimited(std::chrono::milliseconds limit, const std::string& program,
                const std::vector<std::string>& args, std::string* output, std::string* err) {
  output->clear();
  err->clear();
  const Clock::time_point deadline = Clock::now() + limit;

  // A NUL byte would silently cut the argument short.
  for (const std::string& a : args) {
    if (a.find('\0') != std::string::npos) {
      *err = "argument holds a NUL byte";
      return false;
    }
  }
  std::wstring path;
  if (!findProgram(program, &path, err)) return false;

  Reader out, errs;
  out.sink = output;
  Handle outChild, errChild, nullIn;
  if (!makePipe(&out, &outChild, err) || !makePipe(&errs, &errChild, err)) return false;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  nullIn.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!nullIn.valid()) {
    *err = lastError("open NUL");
    return false;
  }

  // Only the three standard handles are inherited.
  HANDLE inherit[3] = {nullIn.h, outChild.h, errChild.h};
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) {
    *err = lastError("start " + narrow(path));
    return false;
  }
  struct AttrListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttrListGuard() { DeleteProcThreadAttributeList(list); }
  } attrGuard{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                 sizeof inherit, nullptr, nullptr)) {
    *err = lastError("start " + narrow(path));
    return false;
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
  // them all; closing the job's last handle kills what is left in it.
  Handle job;
  job.h = CreateJobObjectW(nullptr, nullptr);
  if (job.valid()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &info, sizeof info);
  }

  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(path.c_str(), cmdBuf.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &si.StartupInfo, &pi)) {
    *err = lastError("start " + narrow(path));
    return false;
  }
  Handle process, thread;
  process.h = pi.hProcess;
  thread.h = pi.hThread;
  // Without a job (one could not be made or joined) the kill reaches the
  // child alone.
  bool inJob = job.valid() && AssignProcessToJobObject(job.h, process.h);
  ResumeThread(thread.h);
  thread.close();
  outChild.close();
  errChild.close();
  nullIn.close();

  bool killed = false;
  bool overflow = false;
  auto kill = [&] {
    if (inJob) TerminateJobObject(job.h, 1);
    TerminateProcess(process.h, 1);
  };

  startRead(&out, kMaxProgramOutput);
  startRead(&errs, 0);
  while (out.open || errs.open) {
    HANDLE events[2];
    Reader* readers[2];
    DWORD n = 0;
    for (Reader* r : {&out, &errs}) {
      if (!r->open) continue;
      events[n] = r->event.h;
      readers[n++] = r;
    }
    int wait = remainingMs(deadline);
    DWORD w = wait == 0 ? WAIT_TIMEOUT : WaitForMultipleObjects(n, events, FALSE, wait);
    if (w == WAIT_TIMEOUT || w == WAIT_FAILED) {
      killed = true;
      break;
    }
    if (w >= WAIT_OBJECT_0 && w < WAIT_OBJECT_0 + n) {
      Reader* r = readers[w - WAIT_OBJECT_0];
      finishRead(r, r->sink != nullptr ? kMaxProgramOutput : 0);
    }
    if (output->size() > kMaxProgramOutput) {
      overflow = true;
      break;
    }
  }
  if (killed || overflow) kill();
  cancelRead(&out);
  cancelRead(&errs);

  // Both pipes are closed; the child may still be running.
  if (!killed && !overflow) {
    int wait = remainingMs(deadline);
    if (wait == 0 || WaitForSingleObject(process.h, wait) != WAIT_OBJECT_0) {
      killed = true;
      kill();
    }
  }
  WaitForSingleObject(process.h, INFINITE);
  DWORD code = 1;
  if (!GetExitCodeProcess(process.h, &code)) code = 1;

  if (overflow) {
    output->clear();
    output->shrink_to_fit();
    *err = "collector output exceeded 25 MB";
    return false;
  }
  if (killed) {
    *err = "exit status 1";
    return false;
  }
  if (code == 0) return true;
  *err = "exit status " + std::to_string(code);
  return false;
}

}  // namespace platform
