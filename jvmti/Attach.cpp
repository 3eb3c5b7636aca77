// Attach: the option text, and the sweep over the classes loaded before it.
// Only classes that the engine's filters include are retransformed, in one
// JVMTI call; when the JVM refuses that batch (a transformer changed the
// shape of a class), the classes are retried one by one, so that the others
// are still instrumented and the refused ones keep their old code.
#include "Attach.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "Capabilities.h"
#include "Host.h"
#include "PercentEscapes.h"

namespace {

const char TRANSFORMERS_OPTION[] = "transformers:";
const char RETRANSFORM_OPTION[] = "retransform:";
const char JAVAAGENT_OPTION[] = "javaagent:";
const size_t MAX_NAMES_SHOWN = 5;

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// The class's internal name (slash form) from its JVMTI signature "Lp/C;";
// empty for arrays and primitive types.
std::string internalName(jclass type) {
    char* signature = NULL;
    if (jvmti->GetClassSignature(type, &signature, NULL) != JVMTI_ERROR_NONE || signature == NULL) {
        return "";
    }
    std::string name;
    size_t length = strlen(signature);
    if (length >= 3 && signature[0] == 'L' && signature[length - 1] == ';') {
        name.assign(signature + 1, length - 2);
    }
    jvmti->Deallocate((unsigned char*)signature);
    return name;
}

}  // namespace

AttachOptions parseAttachOptions(const char* options) {
    AttachOptions parsed = {"", true, {}, ""};
    std::string rest = options != NULL ? options : "";
    for (;;) {
        size_t end = rest.find(';');
        if (end == std::string::npos) {
            break;
        }
        if (startsWith(rest, TRANSFORMERS_OPTION)) {
            parsed.transformers =
                decodePercent(rest.substr(strlen(TRANSFORMERS_OPTION), end - strlen(TRANSFORMERS_OPTION)));
        } else if (startsWith(rest, JAVAAGENT_OPTION)) {
            parsed.javaAgents.push_back(
                decodePercent(rest.substr(strlen(JAVAAGENT_OPTION), end - strlen(JAVAAGENT_OPTION))));
        } else if (startsWith(rest, RETRANSFORM_OPTION)) {
            parsed.retransform = rest.substr(strlen(RETRANSFORM_OPTION), end - strlen(RETRANSFORM_OPTION)) != "false";
        } else {
            break;  // the file name itself holds a ';'
        }
        rest = rest.substr(end + 1);
    }
    parsed.configurationFile = rest;
    return parsed;
}

bool configurationReadable(const std::string& file, std::string* whichFile) {
    const char* props = getenv("DROMQUIB_PROPS");
    *whichFile = props != NULL && props[0] != '\0' ? props : file;
    return !whichFile->empty() && access(whichFile->c_str(), R_OK) == 0;
}

void retransformLoadedClasses(JNIEnv* jni, const QuibHostInterface* engine) {
    jint count = 0;
    jclass* loaded = NULL;
    if (jvmti->GetLoadedClasses(&count, &loaded) != JVMTI_ERROR_NONE) {
        reportLine("the loaded classes cannot be listed", NULL, "only classes loaded from now on are instrumented");
        return;
    }
    // GetLoadedClasses made a local reference for every loaded class in this
    // frame: say so to JNI before its next call (checked JNI warns of every
    // reference beyond the capacity it was told of).
    if (jni->EnsureLocalCapacity(count + 16) != JNI_OK) {
        jni->ExceptionClear();
    }
    std::vector<jclass> chosen;
    std::vector<std::string> names;
    for (jint i = 0; i < count; i++) {
        jboolean modifiable = JNI_FALSE;
        jint modifiers = 0;
        std::string name;
        if (jvmti->IsModifiableClass(loaded[i], &modifiable) == JVMTI_ERROR_NONE && modifiable &&
            jvmti->GetClassModifiers(loaded[i], &modifiers) == JVMTI_ERROR_NONE &&
            !(name = internalName(loaded[i])).empty() &&
            engine->wouldOfferClass(name.c_str(), (int)name.size(), modifiers)) {
            chosen.push_back(loaded[i]);
            names.push_back(name);
        } else {
            jni->DeleteLocalRef(loaded[i]);
        }
    }
    jvmti->Deallocate((unsigned char*)loaded);

    std::vector<std::string> refused;
    if (!chosen.empty() &&
        retransformJvmti->RetransformClasses((jint)chosen.size(), chosen.data()) != JVMTI_ERROR_NONE) {
        for (size_t i = 0; i < chosen.size(); i++) {
            if (retransformJvmti->RetransformClasses(1, &chosen[i]) != JVMTI_ERROR_NONE) {
                refused.push_back(names[i]);
            }
        }
        if (!refused.empty()) {
            std::string list;
            for (size_t i = 0; i < refused.size() && i < MAX_NAMES_SHOWN; i++) {
                list += (i > 0 ? ", " : "") + refused[i];
            }
            if (refused.size() > MAX_NAMES_SHOWN) {
                list += ", ...";
            }
            std::string message = "the JVM refused to retransform " + std::to_string(refused.size()) + " of " +
                                  std::to_string(chosen.size()) + " loaded classes";
            reportLine(message.c_str(), list.c_str(), "they keep their old code");
        }
    }
    std::string summary = std::to_string(chosen.size() - refused.size()) + " of " + std::to_string(count) +
                          " loaded classes retransformed";
    reportLine(summary.c_str(), NULL, "the classes loaded from now on are instrumented as they load");
    for (jclass type : chosen) {
        jni->DeleteLocalRef(type);
    }
}
