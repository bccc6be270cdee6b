// zelmoplus: opens the till's database beside the program.
#include <filesystem>
#include <iostream>

#include "store/zp_store.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::canonical("/proc/self/exe").parent_path();
  try {
    zp::DataStore store((dir / "zelmoplus.db").string());
    std::cout << "zelmoplus: database ready at " << store.path << std::endl;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
