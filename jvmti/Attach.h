// Attaching to a running JVM (Agent_OnAttach): the option text, and the
// retransformation of the classes that were loaded before the attach.
#ifndef QUIB_JVMTI_ATTACH_H
#define QUIB_JVMTI_ATTACH_H

#include <string>
#include <vector>

#include <jni.h>

#include "quib.h"

// The attach option text:
// "[transformers:<names>;][retransform:false;][javaagent:<jar>[=<options>];]...<file>"
// (no '=' before the file name: jcmd reads "name=value" as an argument of its
// own, so a javaagent option comes after a "javaagent:"). In the values of
// transformers: and javaagent: a '%' followed by two hex digits stands for
// that byte, so that they can hold ';' (%3B), '"' (%22) and '%' (%25). The transformer
// class names (comma-separated) become the default hook's system property;
// retransform:false leaves the loaded classes alone; each javaagent names an
// agent jar whose agentmain the hook calls.
struct AttachOptions {
    std::string transformers;
    bool retransform;
    std::vector<std::string> javaAgents;
    std::string configurationFile;
};

AttachOptions parseAttachOptions(const char* options);

// What Agent_OnAttach answers for each refusal that it can tell apart; the
// JVM hands the number to the attaching tool ("return code: N"), and
// quibattach names the reason from it.
enum AttachRefusal {
    ATTACH_ALREADY_LOADED = 101,           // the engine is already in this JVM
    ATTACH_CONFIGURATION_UNREADABLE = 102,  // the configuration file cannot be read
    ATTACH_NO_JNI = 103,                    // no JNI environment
    ATTACH_HOST_FAILED = 104,               // the agent library or the engine cannot be started
    // Plus QUIB_AGENT_... times 10 plus the index of the first agent named on
    // the attach (at most 9) that did not start: 110 + i cannot be read,
    // 120 + i has no Agent-Class, 130 + i its agentmain failed. quib itself
    // is attached then, with the other agents.
    ATTACH_AGENT_REFUSED = 100,
};

// Whether the engine will be able to read its configuration: the file named
// by DROMQUIB_PROPS when that is set, else the given one.
bool configurationReadable(const std::string& file, std::string* whichFile);

// Retransforms, in the retransformation-capable environment, the loaded
// classes that the engine would offer to the hook, reporting refused ones in
// one line; they keep their old code.
void retransformLoadedClasses(JNIEnv* jni, const QuibHostInterface* engine);

#endif
