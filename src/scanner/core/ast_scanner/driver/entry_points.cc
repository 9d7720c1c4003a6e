#include "scanner/core/ast_scanner/driver/entry_points.h"

#include <cerrno>
#include <functional>

#include "lang/errors.h"
#include "scanner/core/ast_scanner/driver/file_walker.h"
#include "scanner/core/ast_scanner/logger.h"
#include "scanner/core/ast_scanner/metadata/metadata_pass.h"
#include "scanner/core/ast_scanner/scanner.h"
#include "scanner/core/ast_scanner/signatures/context.h"
#include "scanner/core/ast_scanner/signatures/extractor.h"
#include "scanner/core/ast_scanner/signatures/naming.h"
#include "scanner/core/ast_scanner/source_reading.h"
#include "syntax/parser.h"

namespace kestrun::scanner::ast_scanner {

namespace {

bool is_syntax_error(const std::runtime_error& error) {
  const auto* parse_error = dynamic_cast<const syntax::ParseError*>(&error);
  return parse_error && parse_error->kind() == syntax::ParseError::Kind::Syntax;
}

bool is_decoding_error(const std::runtime_error& error) {
  return dynamic_cast<const lang::UnicodeDecodeError*>(&error) != nullptr;
}

bool is_file_not_found(const std::runtime_error& error) {
  const auto* os_error = dynamic_cast<const lang::OsError*>(&error);
  return os_error && os_error->error_number() == ENOENT;
}

// Ordinary failures become `report`'s log line and an empty list; the interpreter's interrupts
// and exit requests are not runtime errors and pass.
lang::Value guarded(const std::function<lang::Value()>& analysis,
                    const std::function<void(const std::runtime_error&)>& report) {
  try {
    return analysis();
  } catch (const std::runtime_error& error) {
    report(error);
  } catch (const std::bad_alloc&) {
    report(std::runtime_error(""));
  }
  return lang::Value::list();
}

lang::Value each_file(const std::string& directory_path,
                      const std::function<lang::Value(const std::string&)>& per_file) {
  lang::Value records = lang::Value::list();
  for (const std::string& path : walk_python_files(directory_path)) {
    const lang::Value found = per_file(path);
    for (const lang::Value& record : found.as_list()) records.append(record);
  }
  return records;
}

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
void log_file_failure(const std::string& file_path, const std::runtime_error& error,
                      const std::string& task) {
  if (is_syntax_error(error)) {
    module_logger().warning("Syntax error in " + file_path + ": " + error.what());
  } else if (is_decoding_error(error)) {
    module_logger().warning("Encoding error in " + file_path + ": " + error.what());
  } else {
    module_logger().error("Unexpected error " + task + " " + file_path + ": " + error.what());
  }
}

}  // namespace

lang::Value extract_signatures_from_file(const std::string& file_path) {
  return guarded([&] { return extract_signatures(file_path, read_source_text(file_path)); },
                 [&](const std::runtime_error& error) {
                   log_file_failure(file_path, error, "extracting signatures from");
                 });
}

lang::Value extract_context_from_file(const std::string& file_path) {
  return guarded(
      [&] {
        const std::string source = read_source_text(file_path);
        SignatureExtractorState state;
        state.file_path = file_path;
        state.module_name = extract_module_name(file_path);
        SignatureExtractor extractor(state);
        lang::Value signatures = extractor.extract_from_source(source);
        return extractor.extract_context(signatures, source);
      },
      [&](const std::runtime_error& error) {
        if (is_file_not_found(error)) {
          module_logger().error("File not found: " + file_path);
        } else if (is_syntax_error(error)) {
          module_logger().error("Syntax error in " + file_path + ": " + error.what());
        } else {
          module_logger().error("Unexpected error extracting context from " + file_path + ": " +
                                error.what());
        }
      });
}

lang::Value scan_file(const std::string& file_path, Catalogue* catalogue) {
  return guarded(
      [&] {
        ScannerState state;
        state.file_path = file_path;
        state.source = read_source_text(file_path);
        return AstScanner(state, catalogue).scan_source();
      },
      [&](const std::runtime_error& error) { log_file_failure(file_path, error, "scanning"); });
}

lang::Value extract_metadata_from_file(const std::string& file_path, Catalogue* catalogue) {
  return guarded(
      [&] {
        ScannerState state;
        state.file_path = file_path;
        state.source = read_source_text(file_path);
        lang::Value detections = AstScanner(state, catalogue).scan_source();
        return extract_metadata(file_path, detections, args_data_of(detections), state.source,
                                state.parsed.get());
      },
      [&](const std::runtime_error& error) {
        module_logger().error("Error extracting metadata from " + file_path + ": " + error.what());
      });
}

lang::Value extract_signatures_from_directory(const std::string& directory_path) {
  return each_file(directory_path, [](const std::string& path) {
    module_logger().lazy(host::LogLevel::Debug,
                         [&] { return "Extracting signatures from: " + path; });
    return extract_signatures_from_file(path);
  });
}

lang::Value extract_context_from_directory(const std::string& directory_path) {
  return each_file(directory_path, [](const std::string& path) {
    module_logger().lazy(host::LogLevel::Debug, [&] { return "Extracting context from: " + path; });
    return extract_context_from_file(path);
  });
}

lang::Value scan_directory(const std::string& directory_path, Catalogue* catalogue) {
  return each_file(directory_path, [&](const std::string& path) {
    module_logger().info("Scanning: " + path);
    return scan_file(path, catalogue);
  });
}

lang::Value extract_metadata_from_directory(const std::string& directory_path,
                                            Catalogue* catalogue) {
  return each_file(directory_path, [&](const std::string& path) {
    return extract_metadata_from_file(path, catalogue);
  });
}

}  // namespace kestrun::scanner::ast_scanner
