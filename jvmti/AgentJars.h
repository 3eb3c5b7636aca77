// What the host does with the Java agent jars before any Java runs, as the
// JDK's agent does in Agent_OnLoad (and Agent_OnAttach): it reads each jar's
// manifest, puts its Boot-Class-Path on the bootstrap class search, and
// collects the capabilities that the manifests ask for. Starting the agents
// (premain, agentmain) stays with the default hook in the live phase; a jar
// that cannot be read is said there.
#ifndef QUIB_JVMTI_AGENT_JARS_H
#define QUIB_JVMTI_AGENT_JARS_H

#include <string>
#include <vector>

#include <jvmti.h>

// For each "jar[=options]" line: the manifest's Boot-Class-Path entries
// appended (live: the JVM runs already, so jars only). The capabilities
// (QUIB_CAN_... bits) that the manifests' Can-Redefine-Classes,
// Can-Retransform-Classes and Can-Set-Native-Method-Prefix ask for. With
// strict set (agentFailure=exit, at start-up), a jar that cannot be read or
// names no Premain-Class is said in the JDK agent's words, the jars after it
// are left alone, and *stop is set: the JVM is to stop, as under -javaagent.
int prepareAgentJars(jvmtiEnv* env, const std::vector<std::string>& lines, bool live, bool strict, bool* stop);

#endif
