/*
 * Per-file entry points wrap reading and analysing one Python file in file_guard, which turns
 * ordinary failures into a log line chosen per entry point and an empty record list. The directory
 * entry points list files through names.walk_python_files and call the matching per-file entry
 * point through names.entry_point rather than directly. They concatenate each file's records in
 * walk order. Metadata extraction scans the file first and derives the argument data it needs from
 * those detections.
 */
#include "scanner/core/ast_scanner/driver/entry_points.h"

#include <functional>
#include <new>

#include "scanner/core/ast_scanner/global/analysis_host.h"
#include "scanner/core/ast_scanner/logger.h"
#include "scanner/core/ast_scanner/source_reading.h"

namespace kestrun::scanner::ast_scanner {

namespace {

using global::FailureKind;

// Ordinary failures become `report`'s log line (with the error's kind and text) and an empty
// list; the interpreter's interrupts and exit requests pass, as they pass `except Exception`.
lang::Value file_guard(const std::function<lang::Value()>& analysis,
                       const std::function<void(FailureKind, const std::string&)>& report) {
  // bad_alloc is caught before the general std::exception handler because it derives from it; it
  // is reported as Other with empty text without consulting the analysis host. Exceptions not
  // derived from std::exception are not caught here and reach the caller.
  try {
    return analysis();
  } catch (const std::bad_alloc&) {
    report(FailureKind::Other, "");
  } catch (const std::exception& error) {
    global::AnalysisHost& host = global::analysis_host();
    // The host decides which errors stand for interrupts or exit requests; those are rethrown
    // unchanged instead of being logged.
    if (host.must_propagate(error)) throw;
    report(host.failure_kind(error), host.error_text(error));
  }
  return lang::Value::list();
}

lang::Value each_file(const std::string& directory_path, ModuleNames& names,
                      const std::function<lang::Value(const std::string&)>& per_file) {
  lang::Value records = lang::Value::list();
  for (const std::string& path : names.walk_python_files(directory_path)) {
    const lang::Value found = per_file(path);
    for (const lang::Value& record : found.as_list()) records.append(record);
  }
  return records;
}

// Only detections that carry an "arguments" entry contribute, each paired with its feature_id
// (empty text when absent); the list keeps detection order.
lang::Value args_data_of(const lang::Value& detections) {
  lang::Value args_data = lang::Value::list();
  for (const lang::Value& detection : detections.as_list()) {
    const lang::Value* arguments = detection.get("arguments");
    if (!arguments) continue;
    lang::Value entry = lang::Value::dict();
    entry.as_dict().set("feature_id", detection.get_or("feature_id", ""));
    entry.as_dict().set("arguments", *arguments);
    args_data.append(std::move(entry));
  }
  return args_data;
}

// A file that could not be read or parsed is logged and skipped; `task` names what failed.
std::function<void(FailureKind, const std::string&)> file_failure_log(const std::string& file_path,
                                                                      const std::string& task) {
  // file_path is captured by reference and task by copy, so the returned function is only valid
  // while the caller's file_path lives, as it does within each caller's single call. Syntax and
  // decoding failures log as warnings, anything else as an error naming the task.
  return [&file_path, task](FailureKind kind, const std::string& text) {
    if (kind == FailureKind::Syntax) {
      module_logger().warning("Syntax error in " + file_path + ": " + text);
    } else if (kind == FailureKind::Decoding) {
      module_logger().warning("Encoding error in " + file_path + ": " + text);
    } else {
      module_logger().error("Unexpected error " + task + " " + file_path + ": " + text);
    }
  };
}

}  // namespace

lang::Value extract_signatures_from_file(const std::string& file_path, ModuleNames& names) {
  return file_guard(
      [&] {
        const std::string source = read_source_text(file_path);
        return names.extractor(file_path)->extract_from_source(source, nullptr);
      },
      file_failure_log(file_path, "extracting signatures from"));
}

lang::Value extract_context_from_file(const std::string& file_path, ModuleNames& names) {
  return file_guard(
      [&] {
        const std::string source = read_source_text(file_path);
        std::unique_ptr<FileExtractor> extractor = names.extractor(file_path);
        // The context pass needs the plain signatures first, taken from the same extractor and
        // source text.
        lang::Value signatures = extractor->extract_from_source(source, nullptr);
        return extractor->extract_context(signatures, source);
      },
      [&](FailureKind kind, const std::string& text) {
        if (kind == FailureKind::FileNotFound) {
          module_logger().error("File not found: " + file_path);
        } else if (kind == FailureKind::Syntax) {
          module_logger().error("Syntax error in " + file_path + ": " + text);
        } else {
          module_logger().error("Unexpected error extracting context from " + file_path + ": " +
                                text);
        }
      });
}

lang::Value scan_file(const std::string& file_path, ModuleNames& names) {
  return file_guard(
      [&] { return names.scanner(file_path, read_source_text(file_path))->scan_source(); },
      file_failure_log(file_path, "scanning"));
}

lang::Value extract_metadata_from_file(const std::string& file_path, ModuleNames& names) {
  return file_guard(
      [&] {
        std::unique_ptr<FileScanner> scanner =
            names.scanner(file_path, read_source_text(file_path));
        lang::Value detections = scanner->scan_source();
        return scanner->extract_metadata(detections, args_data_of(detections));
      },
      [&](FailureKind, const std::string& text) {
        module_logger().error("Error extracting metadata from " + file_path + ": " + text);
      });
}

lang::Value extract_signatures_from_directory(const std::string& directory_path,
                                              ModuleNames& names) {
  return each_file(directory_path, names, [&](const std::string& path) {
    // The per-file message is built inside the closure handed to lazy at debug level, whereas
    // scan_directory logs each path at info and the metadata walk logs none.
    module_logger().lazy(host::LogLevel::Debug,
                         [&] { return "Extracting signatures from: " + path; });
    return names.entry_point(EntryPoint::ExtractSignaturesFromFile, path);
  });
}

lang::Value extract_context_from_directory(const std::string& directory_path, ModuleNames& names) {
  return each_file(directory_path, names, [&](const std::string& path) {
    module_logger().lazy(host::LogLevel::Debug, [&] { return "Extracting context from: " + path; });
    return names.entry_point(EntryPoint::ExtractContextFromFile, path);
  });
}

lang::Value scan_directory(const std::string& directory_path, ModuleNames& names) {
  return each_file(directory_path, names, [&](const std::string& path) {
    module_logger().info("Scanning: " + path);
    return names.entry_point(EntryPoint::ScanFile, path);
  });
}

lang::Value extract_metadata_from_directory(const std::string& directory_path, ModuleNames& names) {
  return each_file(directory_path, names, [&](const std::string& path) {
    return names.entry_point(EntryPoint::ExtractMetadataFromFile, path);
  });
}

}  // namespace kestrun::scanner::ast_scanner
