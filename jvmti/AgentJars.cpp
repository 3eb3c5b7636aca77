/*
 * Turns each "jar[=options]" line into a manifest read: capability bits gathered with OR across
 * the jars, and Boot-Class-Path entries resolved against that jar's path and appended. Under
 * strict, the first jar that is unreadable, has an empty manifest, or names no usable
 * Premain-Class sets *stop and ends the loop, returning only the bits of the jars before it.
 */
#include "AgentJars.h"

#include <stdio.h>

#include "BootClassPath.h"
#include "JarFiles.h"
#include "ManifestAttributes.h"
#include "quib.h"

int prepareAgentJars(jvmtiEnv* env, const std::vector<std::string>& lines, bool live, bool strict, bool* stop) {
    int asked = 0;
    *stop = false;
    for (const std::string& line : lines) {
        // The path runs up to the first '='; a line with no '=' is a path as a whole, since find
        // gives npos and substr then takes everything.
        std::string path = line.substr(0, line.find('='));
        std::string text;
        std::string why;
        // A path holding a NUL counts as unreadable, because c_str would cut it short and open
        // some other file.
        bool readable = path.find('\0') == std::string::npos && readJarManifest(path.c_str(), &text, &why);
        if (strict && (!readable || text.empty())) {
            fprintf(stderr, "Error opening zip file or JAR manifest missing : %s\n", path.c_str());
            *stop = true;
            return asked;
        }
        if (!readable) {
            continue;  // the hook says so when it starts the agents
        }
        ManifestAttributes attributes = parseManifestMain(text.data(), text.size());
        const std::string* premain = manifestValue(attributes, "Premain-Class");
        if (strict && (premain == NULL || trimBlanks(*premain).empty())) {
            fprintf(stderr, "Failed to find Premain-Class manifest attribute in %s\n", path.c_str());
            *stop = true;
            return asked;
        }
        const struct {
            const char* attribute;
            int bit;
        } capabilities[] = {
            {"Can-Redefine-Classes", QUIB_CAN_REDEFINE_CLASSES},
            {"Can-Retransform-Classes", QUIB_CAN_RETRANSFORM_CLASSES},
            {"Can-Set-Native-Method-Prefix", QUIB_CAN_SET_NATIVE_METHOD_PREFIX},
        };
        for (const auto& capability : capabilities) {
            if (manifestSaysTrue(attributes, capability.attribute)) {
                // Once any jar asks for a capability, no later jar can clear its bit.
                asked |= capability.bit;
            }
        }
        const std::string* bootClassPath = manifestValue(attributes, "Boot-Class-Path");
        if (bootClassPath != NULL) {
            appendBootClassPath(env, bootClassPathEntries(*bootClassPath, path), path, live);
        }
    }
    return asked;
}
