// Started without a corpus folder, a fuzz target reads the seeds checked in
// beside its source and keeps the inputs it finds in a folder of the build
// tree: libFuzzer writes new inputs only into the first folder it is given,
// so the checked-in seeds stay as they are. Naming any folder or file on the
// command line turns this off, which is how a run from no seeds is made.
#include <sys/stat.h>

#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if ((*argv)[i][0] != '-') return 0;
  mkdir(ZV_FUZZ_CORPUS_DIR, 0755);
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.push_back(const_cast<char*>(ZV_FUZZ_CORPUS_DIR));
  args.push_back(const_cast<char*>(ZV_FUZZ_SEED_DIR));
  args.push_back(nullptr);
  *argc += 2;
  *argv = args.data();
  return 0;
}
