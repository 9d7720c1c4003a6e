#include "scanner/core/gitingest_preprocessor/file_classification.h"

#include <gtest/gtest.h>

namespace kestrun::scanner::gitingest_preprocessor {
namespace {

TEST(ClassifyFileType, FirstFittingRuleOnTheLowerCasedPath) {
  struct Case {
    const char* path;
    const char* type;
  };
  for (const Case& c : {
           Case{"README.md", "compliance_file"},
           Case{"prompts/README.md", "compliance_file"},
           Case{"docs/readme.markdown", "other_file"},
           Case{"LICENSE", "compliance_file"},
           Case{"src/templates/page.html", "prompt_file"},
           Case{"app/prompts.py", "prompt_file"},
           Case{"templates/config.yaml", "prompt_file"},
           Case{"lib/licensed_parser.py", "compliance_file"},
           Case{"package.json", "dependency_file"},
           Case{"sub\\Pipfile", "dependency_file"},
           Case{"poetry.lock", "dependency_file"},
           Case{"requirements-dev.txt", "text_file"},
           Case{"settings/app.json", "config_file"},
           Case{"SCHEMA.SQL", "schema_file"},
           Case{"Main.PY", "python_file"},
           Case{"notes.rst", "text_file"},
           Case{"image.png", "other_file"},
           Case{"Makefile", "other_file"},
       }) {
    EXPECT_EQ(classify_file_type(c.path), c.type) << c.path;
  }
}

}  // namespace
}  // namespace kestrun::scanner::gitingest_preprocessor
