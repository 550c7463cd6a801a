"""Reading and writing spills: the file formats and their readers and writers, the
checks of the files a command reads and writes, files that appear only once complete,
and the files shipped with the package."""
