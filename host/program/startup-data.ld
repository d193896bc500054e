/* The client's read-only data, placed by how a start reads it. The kernel maps
   a program's pages in windows around each page touched, and each object's
   data lies between its neighbours' strings: the small tables a start reads
   (resource trees, which every resource lookup walks, class descriptions and
   type names) are gathered, and what only the window or a file read needs
   (compiled interface code, resource files) is moved out from between the
   strings. Sections per datum: release builds compile with -fdata-sections. */
SECTIONS
{
  .rodata.startup_tables :
  {
    *(.rodata._ZL18qt_resource_struct .rodata._ZL16qt_resource_name)
    *(.rodata.*qt_meta_data_* .rodata.*qt_meta_stringdata_*)
    *(.rodata._ZTS*)
  }
  .rodata.late :
  {
    *(.rodata._ZN21QmlCacheGeneratedCode*)
    *(.rodata._ZL16qt_resource_data)
  }
}
INSERT AFTER .rodata;
