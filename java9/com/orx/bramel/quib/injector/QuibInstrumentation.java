package com.orx.bramel.quib.injector;

import java.lang.instrument.ClassDefinition;
import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.Instrumentation;
import java.lang.instrument.UnmodifiableClassException;
import java.lang.instrument.UnmodifiableModuleException;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.jar.JarFile;

/**
 * One agent's {@link Instrumentation}, under the JVMTI host: it adds, removes
 * and finds only that agent's transformers (its {@link AgentRecord}), and
 * supports only what the agent asked for of what the JVM granted. Every class
 * reaches the transformers through the engine, so the native filters decide
 * first, for loads, retransformations and redefinitions alike. Checks and
 * exceptions are those that the JDK documents; the JVMTI calls are the host's
 * natives in {@link HostNatives}, which answer a JVMTI error with the
 * exception that the JDK's agent path throws for it. With
 * {@code -Djdk.instrument.traceUsage=true}, on a JDK that knows that property,
 * each call is traced as the JDK traces it.
 */
final class QuibInstrumentation implements Instrumentation {
    private final AgentRecord record;

    QuibInstrumentation(AgentRecord record) {
        this.record = record;
    }

    @Override
    public void addTransformer(ClassFileTransformer transformer) {
        addTransformer(transformer, false);
    }

    @Override
    public void addTransformer(ClassFileTransformer transformer, boolean canRetransform) {
        UsageTrace.trace("addTransformer");
        if (transformer == null) {
            throw new NullPointerException("null passed as 'transformer' in addTransformer");
        }
        if (canRetransform && !isRetransformClassesSupported()) {
            throw new UnsupportedOperationException(
                    "adding retransformable transformers is not supported in this environment");
        }
        record.add(transformer, canRetransform);
    }

    @Override
    public boolean removeTransformer(ClassFileTransformer transformer) {
        UsageTrace.trace("removeTransformer");
        if (transformer == null) {
            throw new NullPointerException("null passed as 'transformer' in removeTransformer");
        }
        return record.remove(transformer);
    }

    @Override
    public boolean isRetransformClassesSupported() {
        UsageTrace.trace("isRetransformClassesSupported");
        return record.canRetransform;
    }

    @Override
    public void retransformClasses(Class<?>... classes) throws UnmodifiableClassException {
        UsageTrace.trace("retransformClasses");
        if (!isRetransformClassesSupported()) {
            throw new UnsupportedOperationException("retransformClasses is not supported in this environment");
        }
        if (classes.length == 0) {
            return;
        }
        if (record.agent) {
            record.reportKept("retransform", HostNatives.keptFromAgents0(classes));
        }
        HostNatives.retransformClasses0(classes);
    }

    @Override
    public boolean isRedefineClassesSupported() {
        UsageTrace.trace("isRedefineClassesSupported");
        return record.canRedefine;
    }

    @Override
    public void redefineClasses(ClassDefinition... definitions)
            throws ClassNotFoundException, UnmodifiableClassException {
        UsageTrace.trace("retransformClasses");  // the name the JDK's trace gives this call too
        if (!isRedefineClassesSupported()) {
            throw new UnsupportedOperationException("redefineClasses is not supported in this environment");
        }
        if (definitions == null) {
            throw new NullPointerException("null passed as 'definitions' in redefineClasses");
        }
        Class<?>[] classes = new Class<?>[definitions.length];
        byte[][] classFiles = new byte[definitions.length][];
        for (int i = 0; i < definitions.length; i++) {
            if (definitions[i] == null) {
                throw new NullPointerException("element of 'definitions' is null in redefineClasses");
            }
            classes[i] = definitions[i].getDefinitionClass();
            classFiles[i] = definitions[i].getDefinitionClassFile();
        }
        if (definitions.length == 0) {
            return;
        }
        if (record.agent) {
            record.reportKept("redefine", HostNatives.keptFromAgents0(classes));
        }
        HostNatives.redefineClasses0(classes, classFiles);
    }

    @Override
    public boolean isModifiableClass(Class<?> theClass) {
        UsageTrace.trace("isModifiableClass");
        if (theClass == null) {
            throw new NullPointerException("null passed as 'theClass' in isModifiableClass");
        }
        return HostNatives.isModifiableClass0(theClass);
    }

    @Override
    @SuppressWarnings("rawtypes")
    public Class[] getAllLoadedClasses() {
        UsageTrace.trace("getAllLoadedClasses");
        return HostNatives.getAllLoadedClasses0();
    }

    @Override
    @SuppressWarnings("rawtypes")
    public Class[] getInitiatedClasses(ClassLoader loader) {
        UsageTrace.trace("getInitiatedClasses");
        return HostNatives.getInitiatedClasses0(loader);
    }

    @Override
    public long getObjectSize(Object objectToSize) {
        UsageTrace.trace("getObjectSize");
        if (objectToSize == null) {
            throw new NullPointerException("null passed as 'objectToSize' in getObjectSize");
        }
        return HostNatives.getObjectSize0(objectToSize);
    }

    @Override
    public void appendToBootstrapClassLoaderSearch(JarFile jarfile) {
        UsageTrace.trace("appendToBootstrapClassLoaderSearch");
        HostNatives.appendToClassLoaderSearch0(jarfile.getName(), true);
    }

    @Override
    public void appendToSystemClassLoaderSearch(JarFile jarfile) {
        UsageTrace.trace("appendToSystemClassLoaderSearch");
        HostNatives.appendToClassLoaderSearch0(jarfile.getName(), false);
    }

    @Override
    public boolean isNativeMethodPrefixSupported() {
        UsageTrace.trace("isNativeMethodPrefixSupported");
        return record.canSetNativeMethodPrefix;
    }

    @Override
    public void setNativeMethodPrefix(ClassFileTransformer transformer, String prefix) {
        UsageTrace.trace("setNativeMethodPrefix");
        if (!isNativeMethodPrefixSupported()) {
            throw new UnsupportedOperationException("setNativeMethodPrefix is not supported in this environment");
        }
        if (transformer == null) {
            throw new NullPointerException("null passed as 'transformer' in setNativeMethodPrefix");
        }
        // Only this agent's own transformers, as the JDK keeps each agent's.
        if (!record.setNativeMethodPrefix(transformer, prefix)) {
            throw new IllegalArgumentException("transformer not registered in setNativeMethodPrefix");
        }
    }

    @Override
    public boolean isModifiableModule(Module module) {
        UsageTrace.trace("isModifiableModule");
        if (module == null) {
            throw new NullPointerException("'module' is null");
        }
        return HostNatives.isModifiableModule0(module);
    }

    @Override
    public void redefineModule(Module module, Set<Module> extraReads, Map<String, Set<Module>> extraExports,
            Map<String, Set<Module>> extraOpens, Set<Class<?>> extraUses,
            Map<Class<?>, List<Class<?>>> extraProvides) {
        UsageTrace.trace("redefineModule");
        if (!module.isNamed()) {
            return;
        }
        if (!isModifiableModule(module)) {
            throw new UnmodifiableModuleException(module.getName());
        }
        Set<Module> reads = new HashSet<>(extraReads);
        if (reads.contains(null)) {
            throw new NullPointerException("'extraReads' contains null");
        }
        Map<String, Set<Module>> exports = checkedPackages(module, extraExports);
        Map<String, Set<Module>> opens = checkedPackages(module, extraOpens);
        Set<Class<?>> uses = new HashSet<>(extraUses);
        if (uses.contains(null)) {
            throw new NullPointerException("'extraUses' contains null");
        }
        Map<Class<?>, List<Class<?>>> provides = new HashMap<>();
        for (Map.Entry<Class<?>, List<Class<?>>> e : extraProvides.entrySet()) {
            Class<?> service = e.getKey();
            if (service == null) {
                throw new NullPointerException("'extraProvides' contains null");
            }
            List<Class<?>> providers = new ArrayList<>(e.getValue());
            if (providers.isEmpty()) {
                throw new IllegalArgumentException("list of providers is empty");
            }
            for (Class<?> provider : providers) {
                if (provider.getModule() != module) {
                    throw new IllegalArgumentException(provider + " not in " + module);
                }
                if (!service.isAssignableFrom(provider)) {
                    throw new IllegalArgumentException(provider + " is not a " + service);
                }
            }
            provides.put(service, providers);
        }
        for (Module other : reads) {
            HostNatives.addModuleReads0(module, other);
        }
        for (Map.Entry<String, Set<Module>> e : exports.entrySet()) {
            for (Module target : e.getValue()) {
                HostNatives.addModulePackage0(module, e.getKey(), target, false);
            }
        }
        for (Map.Entry<String, Set<Module>> e : opens.entrySet()) {
            for (Module target : e.getValue()) {
                HostNatives.addModulePackage0(module, e.getKey(), target, true);
            }
        }
        for (Class<?> service : uses) {
            HostNatives.addModuleUses0(module, service);
        }
        for (Map.Entry<Class<?>, List<Class<?>>> e : provides.entrySet()) {
            for (Class<?> provider : e.getValue()) {
                HostNatives.addModuleProvides0(module, e.getKey(), provider);
            }
        }
    }

    // A copy of the package map, checked as the JDK checks it.
    private static Map<String, Set<Module>> checkedPackages(Module module, Map<String, Set<Module>> map) {
        if (map.isEmpty()) {
            return Collections.emptyMap();
        }
        Map<String, Set<Module>> result = new HashMap<>();
        Set<String> packages = module.getPackages();
        for (Map.Entry<String, Set<Module>> e : map.entrySet()) {
            String pkg = e.getKey();
            if (pkg == null) {
                throw new NullPointerException("package cannot be null");
            }
            if (!packages.contains(pkg)) {
                throw new IllegalArgumentException(pkg + " not in module");
            }
            Set<Module> targets = new HashSet<>(e.getValue());
            if (targets.isEmpty()) {
                throw new IllegalArgumentException("set of targets is empty");
            }
            if (targets.contains(null)) {
                throw new NullPointerException("set of targets cannot include null");
            }
            result.put(pkg, targets);
        }
        return result;
    }
}
