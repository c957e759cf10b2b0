#include "code_page_437.h"

#include <cstring>
#include <langinfo.h>

bool localeIsUtf8()
{
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}
