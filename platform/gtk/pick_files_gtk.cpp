// The file-pick dialog for X11: GTK's file chooser. The choice is printed the
// way the Windows open-file dialog fills its buffer, so one parser reads both:
// one chosen file as its full path; several as their folder and then their
// names; NUL after each piece and one more at the end.
#include <gtk/gtk.h>
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gtk/choose_files.h"
#include "platform/pick_files.h"

namespace zp::desk {

namespace {

std::string _folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool gtk_start() {
  if (!std::setlocale(LC_ALL, "") || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
    std::setlocale(LC_ALL, "C.UTF-8");
  gtk_disable_setlocale();
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

std::vector<std::string> gtk_choose_files(void* parent, const std::string& title, const std::string& folder) {
  GtkWidget* dlg = gtk_file_chooser_dialog_new(title.c_str(), static_cast<GtkWindow*>(parent),
                                               GTK_FILE_CHOOSER_ACTION_OPEN, "_Ləğv et", GTK_RESPONSE_CANCEL, "_Aç",
                                               GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(dlg);
  gtk_file_chooser_set_select_multiple(fc, TRUE);
  gtk_file_chooser_set_local_only(fc, TRUE);
  if (!folder.empty()) gtk_file_chooser_set_current_folder(fc, folder.c_str());
  GtkFileFilter* all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, "Bütün fayllar");
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(fc, all);

  std::vector<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(fc);
    for (GSList* n = names; n; n = n->next) {
      chosen.emplace_back(static_cast<char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
  }
  gtk_widget_destroy(dlg);
  while (gtk_events_pending()) gtk_main_iteration();
  return chosen;
}

int pick_files_main(const std::vector<std::string>& args) {
  const std::string display = args.size() > 0 ? args[0] : "";
  const std::string title = args.size() > 1 ? args[1] : "";
  const std::string folder = args.size() > 2 ? args[2] : "";
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  if (!gtk_start()) return 1;
  const std::vector<std::string> chosen = gtk_choose_files(nullptr, title, folder);

  // Each piece ends in NUL, and one more NUL ends the list.
  std::vector<std::string> pieces;
  if (chosen.size() == 1) {
    pieces = chosen;
  } else if (!chosen.empty()) {
    // Files from several folders (recent files, search) share the root.
    std::string common = _folder_of(chosen[0]);
    for (const auto& c : chosen)
      if (_folder_of(c) != common) common.assign(1, '/');
    pieces.push_back(common);
    for (const auto& c : chosen) pieces.push_back(c.substr(common == "/" ? 1 : common.size() + 1));
  }
  std::string out;
  for (const auto& p : pieces) out.append(p).push_back('\0');
  out.push_back('\0');
  fwrite(out.data(), 1, out.size(), stdout);
  fflush(stdout);
  return 0;
}

}  // namespace zp::desk
