#pragma once
// What the protocol tests share: a recording log target, a client with the
// caller-side abort flag and counters, a private download folder, and a way to
// run an operation and get the error code it raised.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_target.h"
#include "platform/mutex.h"
#include "protocols/exceptions.h"
#include "protocols/ftp_client.h"
#include "protocols/log_target.h"
#include "support/local_files.h"
#include "support/waiting.h"

namespace ferrow::test {

class RecordingLog : public CLogTarget {
 public:
  void LogReply(const std::string& text) override { Add(m_replies, text, "<- "); }
  void LogCommand(const std::string& text) override { Add(m_commands, text, "-> "); }
  void LogStatus(const std::string& text) override { Add(m_statuses, text, "   "); }

  std::vector<std::string> Replies() const { return Copy(m_replies); }
  std::vector<std::string> Commands() const { return Copy(m_commands); }
  std::vector<std::string> Statuses() const { return Copy(m_statuses); }
  // Every line in order, marked by kind: for failure messages.
  std::string Transcript() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    for (const std::string& line : m_all) text += line + "\n";
    return text;
  }

 private:
  void Add(std::vector<std::string>& lines, const std::string& text, const char* mark) {
    std::lock_guard<std::mutex> lock(m_mutex);
    lines.push_back(text);
    m_all.push_back(mark + text);
  }
  std::vector<std::string> Copy(const std::vector<std::string>& lines) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return lines;
  }

  mutable std::mutex m_mutex;
  std::vector<std::string> m_replies;
  std::vector<std::string> m_commands;
  std::vector<std::string> m_statuses;
  std::vector<std::string> m_all;
};

// Stands in for the File Transfer dialog: records the progress messages.
class ProgressRecorder : public CMessageTarget {
 public:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_FTP_PROGRESS) m_positions.push_back(static_cast<std::int64_t>(lParam));
    return 0;
  }
  const std::vector<std::int64_t>& Positions() const { return m_positions; }

 private:
  std::vector<std::int64_t> m_positions;
};

// A folder removed with its contents at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/ferrow-protocols-XXXXXX";
    m_path = ::mkdtemp(pattern);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// A resumed file above 4 GiB: its size, and the tail that alone travelled.
inline void ExpectSizeAndTail(const std::string& path, std::uint64_t size, const std::string& tail) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  ASSERT_EQ(static_cast<std::uint64_t>(file.tellg()), size);
  file.seekg(static_cast<std::streamoff>(size - tail.size()));
  std::string end(tail.size(), '\0');
  file.read(&end[0], static_cast<std::streamsize>(end.size()));
  EXPECT_TRUE(end == tail);
}

// Runs `operation`; the code of the CTarnException it raised, or 0.
inline int ErrorCodeOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const CTarnException& error) {
    return error.GetErrorCode();
  }
  return 0;
}

// A client as a transfer worker builds it, downloading into its own folder
// (`Base()`, inside a scratch folder so escapes would be visible beside it).
class ClientHarness {
 public:
  explicit ClientHarness(int timeoutSeconds = 10)
      : m_client(&m_bAbort, &m_nSpeed, &m_nBytes, &m_mutex, timeoutSeconds) {
    m_client.SetLog(&m_log);
    m_base = m_scratch.Path() + "/downloads";
    std::filesystem::create_directories(m_base);
  }
  ~ClientHarness() {
    if (m_aborter.joinable()) m_aborter.join();
    if (testing::Test::HasFailure()) std::cout << "client log:\n" << m_log.Transcript();
  }

  CFtpClient& Client() { return m_client; }
  RecordingLog& Log() { return m_log; }
  const std::string& Base() const { return m_base; }
  const std::string& Scratch() const { return m_scratch.Path(); }
  std::string Local(const std::string& relPath) const { return m_base + "/" + relPath; }

  std::int64_t Bytes() {
    CMutexLock lock(m_mutex);
    return m_nBytes;
  }
  // Sets the abort flag from another thread, as the scheduler does.
  void AbortAfter(std::chrono::milliseconds delay) {
    m_aborter = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      CMutexLock lock(m_mutex);
      m_bAbort = true;
    });
  }

 private:
  bool m_bAbort = false;
  std::int32_t m_nSpeed = 0;
  std::int64_t m_nBytes = 0;
  CMutex m_mutex;
  RecordingLog m_log;
  ScratchDir m_scratch;
  std::string m_base;
  CFtpClient m_client;
  std::thread m_aborter;
};

}  // namespace ferrow::test
