// Part of libCalyx_GUI; the widgets live in their own files.
namespace Calyx::Gui {
/// Version of the GUI library, for diagnostics.
const char* version()
{
  return "0.1.0";
}
} // namespace Calyx::Gui
