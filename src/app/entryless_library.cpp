// A shared library that defines nothing, built under the names of the
// libraries opened on first use: a run that finds it first on the library
// path meets a library that opens but lacks every entry.
