// The logger's lines and the library's error hook.
#include "Logger.h"

#include "errors/errors.h"

std::string libraryErrorLine(int code, const char *file, int line) {
    std::string text = "[TARVEX error] ";
    text += file ? file : "";
    text += "[";
    text += std::to_string(line);
    text += "]: ";
    text += GetErrorString(code);
    return text;
}
