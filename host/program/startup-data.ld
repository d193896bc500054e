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
  /* The interface texts, one section per language: a start reads only its
     language's, and among the other strings they kept windows of every
     language resident. Each its own section, as the linker merges the
     strings of one section into a single table. */
  .rodata.texts_en : { *(.rodata._ZNK6vantor18AppLocalizationsEn*) }
  .rodata.texts_zh : { *(.rodata._ZNK6vantor18AppLocalizationsZh*) }
  .rodata.texts_zhhant : { *(.rodata._ZNK6vantor22AppLocalizationsZhHant*) }
  .rodata.texts_ja : { *(.rodata._ZNK6vantor18AppLocalizationsJa*) }
  .rodata.texts_ko : { *(.rodata._ZNK6vantor18AppLocalizationsKo*) }
  .rodata.texts_ru : { *(.rodata._ZNK6vantor18AppLocalizationsRu*) }
  .rodata.texts_de : { *(.rodata._ZNK6vantor18AppLocalizationsDe*) }
  .rodata.texts_es : { *(.rodata._ZNK6vantor18AppLocalizationsEs*) }
  .rodata.texts_fr : { *(.rodata._ZNK6vantor18AppLocalizationsFr*) }
  .rodata.texts_pt : { *(.rodata._ZNK6vantor18AppLocalizationsPt*) }
  .rodata.texts_ptbr : { *(.rodata._ZNK6vantor20AppLocalizationsPtBr*) }
}
INSERT AFTER .rodata;
