#include "JarFiles.h"

#include <errno.h>
#include <string.h>

#include <minizip/unzip.h>

namespace {

const char MANIFEST_NAME[] = "META-INF/MANIFEST.MF";
const int CASE_INSENSITIVE = 2;  // unzLocateFile's comparison of names

// The archive, opened read-only; null with why in *why. minizip reads only
// the end of the central directory here, and walks its entries when asked
// for one: a jar's manifest is by convention among its first.
unzFile openJar(const char* path, std::string* why) {
    errno = 0;
    unzFile archive = unzOpen64(path);
    if (archive == NULL) {
        *why = errno != 0 ? strerror(errno) : "not a zip file";
    }
    return archive;
}

}  // namespace

bool isReadableJar(const char* path, std::string* why) {
    unzFile archive = openJar(path, why);
    if (archive == NULL) {
        return false;
    }
    unzClose(archive);
    return true;
}

bool readJarManifest(const char* path, std::string* text, std::string* why) {
    text->clear();
    unzFile archive = openJar(path, why);
    if (archive == NULL) {
        return false;
    }
    bool read = true;
    int located = unzLocateFile(archive, MANIFEST_NAME, CASE_INSENSITIVE);
    if (located == UNZ_OK && unzOpenCurrentFile(archive) != UNZ_OK) {
        *why = "its manifest cannot be opened";
        read = false;
    } else if (located == UNZ_OK) {
        char buffer[8192];
        while (text->size() < MANIFEST_READ_LIMIT) {
            size_t wanted = MANIFEST_READ_LIMIT - text->size();
            int count = unzReadCurrentFile(archive, buffer, (unsigned)(wanted < sizeof buffer ? wanted : sizeof buffer));
            if (count < 0) {
                *why = "its manifest cannot be read (zip error " + std::to_string(count) + ")";
                read = false;
                break;
            }
            if (count == 0) {
                break;
            }
            text->append(buffer, (size_t)count);
        }
        unzCloseCurrentFile(archive);
    } else if (located != UNZ_END_OF_LIST_OF_FILE) {
        *why = "its entries cannot be read (zip error " + std::to_string(located) + ")";
        read = false;
    }
    unzClose(archive);
    return read;
}
