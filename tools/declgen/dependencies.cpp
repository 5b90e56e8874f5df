#include "dependencies.h"

#include <map>
#include <set>

#include "diagnostics.h"
#include "outputs.h"
#include "parser.h"

namespace tq::declgen {

namespace {

void addPublicClasses(Library& lib, const Dependency& dep, bool onlyNew) {
  for (const DeclFile& f : dep.files)
    for (const Definition& d : f.defs) {
      // Other libraries see a package's public definitions only.
      if (!d.isClassLike() || d.attrs.access != "public") continue;
      if (onlyNew && lib.foreign.count(d.qname())) continue;
      lib.foreign[d.qname()].push_back({dep.manifest.name, &d});
    }
}

}  // namespace

std::string foreignPlace(const ForeignClass& c) {
  return c.library + " (" + c.def->at.file + ":" + std::to_string(c.def->at.line) + ")";
}

void loadDependencies(Library& lib, const std::vector<std::string>& manifests,
                      const SourceReader& read) {
  const Manifest& own = lib.manifest;
  std::map<std::string, size_t> byName;
  for (const std::string& path : manifests) {
    std::string text = readListed(read, path, {path, 0}, "the manifest");
    Dependency dep;
    dep.manifest = parseManifest(path, text);
    dep.manifestPath = path;
    const std::string& name = dep.manifest.name;
    if (name == own.name)
      fail(path, dep.manifest.at.line, "library " + name + " is given as its own dependency");
    auto [it, fresh] = byName.emplace(name, lib.dependencies.size());
    if (!fresh)
      fail(path, dep.manifest.at.line,
           "library " + name + " is given twice (also " +
               lib.dependencies[it->second].manifestPath + ")");
    lib.dependencies.push_back(std::move(dep));
  }
  // Every library reached through `depends` needs its declarations; a
  // manifest nothing reaches is a mistake of the build. A cycle anywhere
  // among them, this library in it or not, is refused too: the libraries in
  // it could not be built or loaded one after the other.
  std::set<std::string> reached, open{own.name};
  auto visit = [&](auto& self, const Manifest& from) -> void {
    for (const std::string& name : from.depends) {
      if (open.count(name))
        fail(from.at.file, from.dependsAt.line,
             name == from.name ? "library " + name + " depends on itself"
                               : "library " + from.name + " depends on " + name +
                                     ", which depends on it: dependencies form a cycle");
      auto it = byName.find(name);
      if (it == byName.end())
        fail(from.at.file, from.dependsAt.line,
             "library " + from.name + " depends on " + name +
                 ", but the build gave no manifest of " + name + " (--depends-on)");
      if (!reached.insert(name).second) continue;
      const Manifest& next = lib.dependencies[it->second].manifest;
      open.insert(name);
      self(self, next);
      open.erase(name);
    }
  };
  visit(visit, own);
  for (Dependency& dep : lib.dependencies) {
    if (!reached.count(dep.manifest.name))
      fail(dep.manifestPath, dep.manifest.at.line,
           "library " + dep.manifest.name + " is no dependency of " + own.name);
    for (const std::string& n : own.depends) dep.direct |= n == dep.manifest.name;
    std::string dir = directoryOf(dep.manifestPath);
    for (const auto& [file, at] : dep.manifest.files) {
      std::string src = readListed(read, dir + file, at, file);
      dep.files.push_back(parseDeclFile(dir + file, src));
    }
  }
  // A name declared by two direct dependencies stays ambiguous here; the
  // analysis reports it where a declaration uses it. The builtin library
  // reached through another dependency provides the builtin classes. It is
  // the library named `builtin`, as everywhere in the generated code (its
  // handles' namespace, rest arrays, bases): a test library of builtin kind
  // under another name stays an ordinary library.
  for (const Dependency& dep : lib.dependencies)
    if (dep.direct) addPublicClasses(lib, dep, false);
  for (const Dependency& dep : lib.dependencies)
    if (!dep.direct && dep.manifest.name == "builtin") addPublicClasses(lib, dep, true);
}

}  // namespace tq::declgen
