#include "scanner/core/gitingest_preprocessor/dependencies.h"

#include <gtest/gtest.h>

namespace kestrun::scanner::gitingest_preprocessor {
namespace {

TEST(ExtractDependencies, EachSourceByItsPath) {
  struct Case {
    const char* name;
    const char* path;
    std::string content;
    std::vector<std::string> names;
    std::vector<bool> stdlib;
  };
  for (const Case& c : std::vector<Case>{
           {"imports before from-imports, first module only, relative skipped",
            "app/main.py",
            "import os.path\nfrom collections.abc import Mapping\nimport numpy as np, os\n"
            "from .local import tools\n",
            {"os.path", "numpy", "collections.abc"},
            {true, false, true}},
           {"each name once, at its first place",
            "a.py",
            "import json\n\n\n    import asyncio\nfrom json import loads\n",
            {"json", "asyncio"},
            {true, false}},
           {"the ending is exact", "A.PY", "import os\n", {}, {}},
           {"requirements at the root",
            "requirements.txt",
            "Django==4.2\nrequests >= 2.0\r\npkg~=1.0\nrequests[security]>=2.31\n-r dev.txt\n"
            "# comment\n\n",
            {"Django", "requests ", "pkg~", "requests[security]", "-r dev.txt"},
            {false, false, false, false, false}},
           {"requirements elsewhere", "src/requirements.txt", "Django==4.2\n", {}, {}},
           {"package manifest string entries",
            "web/package.json",
            "{\"name\": \"app\", \"private\": true, \"dependencies\": "
            "{\"react\": \"^18\", \"@types/node\": \"20\"}}",
            {"name", "react", "@types/node"},
            {false, false, false}},
           {"project manifest dependency section",
            "pyproject.toml",
            "[tool.poetry]\nname = \"x\"\n[tool.poetry.dependencies]\npython = \"^3.13\"\n"
            "\"requests\" = \"*\"\n# foo = 1\nno-equals\n\n[tool.poetry.group.dev.dependencies]\n"
            "pytest = \"*\"\n",
            {"python", "requests"},
            {false, false}},
           {"project manifest with an array",
            "pyproject.toml",
            "[project]\ndependencies = [\"requests\"]\n",
            {},
            {}},
       }) {
    auto [names, stdlib] = extract_dependencies(c.content, c.path);
    EXPECT_EQ(names, c.names) << c.name;
    EXPECT_EQ(stdlib, c.stdlib) << c.name;
  }
}

// The document is uploaded: a URL a manifest names keeps no user information, query or
// fragment, also where the version cut would fall inside its password.
TEST(ExtractDependencies, UrlsKeepNoSecrets) {
  struct Case {
    const char* path;
    std::string content;
    std::vector<std::string> names;
  };
  for (const Case& c : std::vector<Case>{
           {"requirements.txt",
            "pkg @ git+https://user:TOKEN@git.example.test/org/pkg.git\n"
            "-e git+https://TOKEN@git.example.test/org/kit.git@v1#egg=kit\n"
            "--index-url https://user:TOKEN@pypi.example.test/simple?key=TOKEN\n",
            {"pkg @ git+https://git.example.test/org/pkg.git",
             "-e git+https://git.example.test/org/kit.git@v1",
             "--index-url https://pypi.example.test/simple"}},
           {"requirements.txt",
            "a @ https://u:T=K@h/a.whl\nb @ https://u:T!K@h/b.whl\n"
            "c @ https://u:T<K@h/c.whl\nd @ https://u:T>K@h/d.whl ; python_version>='3'\n",
            {"a @ https://h/a.whl", "b @ https://h/b.whl", "c @ https://h/c.whl",
             "d @ https://h/d.whl ; python_version"}},
           {"pyproject.toml",
            "[project.dependencies]\n\"https://u:T=K@h/x.whl?v=1\" = \"*\"\n"
            "kit = { git = \"https://u:TOKEN@h/kit.git\" }\n",
            {"https://h/x.whl", "kit"}},
           {"package.json",
            "{\"dependencies\": {\"kit\": \"git+https://u:TOKEN@h/kit.git\"}}",
            {"kit"}},
       }) {
    EXPECT_EQ(extract_dependencies(c.content, c.path).first, c.names) << c.content;
  }
}

}  // namespace
}  // namespace kestrun::scanner::gitingest_preprocessor
