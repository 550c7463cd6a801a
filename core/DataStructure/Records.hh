#ifndef VORN_DATASTRUCTURE_RECORDS_HH
#define VORN_DATASTRUCTURE_RECORDS_HH

#include <string>
#include <vector>

#include "Rtypes.h"

namespace VORN {

/// Written once at the start of a processing job.
class JobHeaderData {
 public:
  JobHeaderData() = default;
  virtual ~JobHeaderData() = default;

  const std::string& GetStartTime() const { return _start_time; }
  void SetStartTime(const std::string& time) { _start_time = time; }
  const std::string& GetCodeVersion() const { return _code_version; }
  void SetCodeVersion(const std::string& version) { _code_version = version; }

 private:
  std::string _start_time;  // ISO 8601
  std::string _code_version;

  ClassDef(JobHeaderData, 1)
};

/// Written once at the end of a processing job.
class JobFooterData {
 public:
  JobFooterData() = default;
  virtual ~JobFooterData() = default;

  const std::string& GetEndTime() const { return _end_time; }
  void SetEndTime(const std::string& time) { _end_time = time; }

 private:
  std::string _end_time;  // ISO 8601

  ClassDef(JobFooterData, 1)
};

/// Marks the start of a run.
class RunHeaderData {
 public:
  RunHeaderData() = default;
  virtual ~RunHeaderData() = default;

  int GetRunNumber() const { return _run_number; }
  void SetRunNumber(int run) { _run_number = run; }

 private:
  int _run_number = 0;

  ClassDef(RunHeaderData, 1)
};

/// Marks the end of a run.
class RunFooterData {
 public:
  RunFooterData() = default;
  virtual ~RunFooterData() = default;

  int GetRunNumber() const { return _run_number; }
  void SetRunNumber(int run) { _run_number = run; }

 private:
  int _run_number = 0;

  ClassDef(RunFooterData, 1)
};

/// An image made by an online monitoring module, as a named list of pixel values.
class ImageData {
 public:
  ImageData() = default;
  virtual ~ImageData() = default;

  int GetRunNumber() const { return _run_number; }
  void SetRunNumber(int run) { _run_number = run; }
  const std::string& GetName() const { return _name; }
  void SetName(const std::string& name) { _name = name; }
  const std::vector<double>& GetPixels() const { return _pixels; }
  void SetPixels(const std::vector<double>& pixels) { _pixels = pixels; }

 private:
  int _run_number = 0;
  std::string _name;
  std::vector<double> _pixels;

  ClassDef(ImageData, 1)
};

}  // namespace VORN

#endif
