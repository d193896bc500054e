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
    /* What the window's first frame loads (the shared components and the
       home page) and the small resource files a start reads first; the other
       pages, the raw interface sources and the large files nothing reads
       before they are asked for, after them, away from the pages touched. */
    *(.rodata._ZN21QmlCacheGeneratedCode*_qt_qml_Vantor_Ui_*)
    *(.rodata._ZN21QmlCacheGeneratedCode*_qt_qml_Vantor_Pages_Home_*)
    EXCLUDE_FILE(*qrc_vantor_tls.cpp.o *qrc_vantor_rulesets.cpp.o *qrc_vantor_flags.cpp.o
                 *qrc_vantor_update_script.cpp.o *raw_qml_0.cpp.o) *(.rodata._ZL16qt_resource_data)
    *(.rodata._ZN21QmlCacheGeneratedCode*)
    *(.rodata._ZL16qt_resource_data)
  }
}
INSERT AFTER .rodata;
