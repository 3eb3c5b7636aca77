#include "JarFiles.h"

#include <zip.h>

namespace {

// The archive, opened read-only; null with why in *why.
zip_t* openJar(const char* path, std::string* why) {
    int code = 0;
    zip_t* archive = zip_open(path, ZIP_RDONLY, &code);
    if (archive == NULL) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        *why = zip_error_strerror(&error);
        zip_error_fini(&error);
    }
    return archive;
}

}  // namespace

bool isReadableJar(const char* path, std::string* why) {
    zip_t* archive = openJar(path, why);
    if (archive == NULL) {
        return false;
    }
    zip_discard(archive);
    return true;
}

bool readJarManifest(const char* path, std::string* text, std::string* why) {
    text->clear();
    zip_t* archive = openJar(path, why);
    if (archive == NULL) {
        return false;
    }
    bool read = true;
    zip_int64_t index = zip_name_locate(archive, "META-INF/MANIFEST.MF", ZIP_FL_NOCASE);
    zip_file_t* entry = index >= 0 ? zip_fopen_index(archive, (zip_uint64_t)index, 0) : NULL;
    if (index >= 0 && entry == NULL) {
        *why = zip_strerror(archive);
        read = false;
    }
    char buffer[8192];
    while (entry != NULL && text->size() < MANIFEST_READ_LIMIT) {
        size_t wanted = MANIFEST_READ_LIMIT - text->size();
        zip_int64_t count = zip_fread(entry, buffer, wanted < sizeof buffer ? wanted : sizeof buffer);
        if (count < 0) {
            *why = zip_file_strerror(entry);
            read = false;
            break;
        }
        if (count == 0) {
            break;
        }
        text->append(buffer, (size_t)count);
    }
    if (entry != NULL) {
        zip_fclose(entry);
    }
    zip_discard(archive);
    return read;
}
