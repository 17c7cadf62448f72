/* The module's code in peisim, in a section of its own, so that coverage finds it at run
   time (__start_module_text, __stop_module_text) and the build can describe it. */
SECTIONS
{
  module_text :
  {
    PROVIDE(__start_module_text = .);
    *libbootstate_module.a:*(.text .text.*)
    PROVIDE(__stop_module_text = .);
  }
}
INSERT AFTER .text;
