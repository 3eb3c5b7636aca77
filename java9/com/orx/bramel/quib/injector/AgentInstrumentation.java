package com.orx.bramel.quib.injector;

import java.lang.instrument.ClassDefinition;
import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.Instrumentation;
import java.lang.instrument.UnmodifiableClassException;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.jar.JarFile;

/**
 * The hook's Instrumentation as one agent jar sees it: it supports
 * retransformation, redefinition and native method prefixes only where the
 * jar's manifest asks for them (Can-Retransform-Classes,
 * Can-Redefine-Classes, Can-Set-Native-Method-Prefix) and the JVM granted
 * them, as the JDK gives each agent its own.
 */
final class AgentInstrumentation implements Instrumentation {
    private final QuibInstrumentation inst;
    private final boolean redefine;
    private final boolean retransform;
    private final boolean nativeMethodPrefix;

    AgentInstrumentation(QuibInstrumentation inst, boolean redefine, boolean retransform,
            boolean nativeMethodPrefix) {
        this.inst = inst;
        this.redefine = redefine && inst.isRedefineClassesSupported();
        this.retransform = retransform && inst.isRetransformClassesSupported();
        this.nativeMethodPrefix = nativeMethodPrefix && inst.isNativeMethodPrefixSupported();
    }

    @Override
    public void addTransformer(ClassFileTransformer transformer) {
        inst.addTransformer(transformer, false);
    }

    @Override
    public void addTransformer(ClassFileTransformer transformer, boolean canRetransform) {
        if (transformer == null) {
            throw new NullPointerException("null passed as 'transformer' in addTransformer");
        }
        if (canRetransform && !retransform) {
            throw new UnsupportedOperationException(
                    "adding retransformable transformers is not supported in this environment");
        }
        inst.addTransformer(transformer, canRetransform);
    }

    @Override
    public boolean removeTransformer(ClassFileTransformer transformer) {
        return inst.removeTransformer(transformer);
    }

    @Override
    public boolean isRetransformClassesSupported() {
        return retransform;
    }

    @Override
    public void retransformClasses(Class<?>... classes) throws UnmodifiableClassException {
        if (!retransform) {
            throw new UnsupportedOperationException("retransformClasses is not supported in this environment");
        }
        inst.retransformClasses(classes);
    }

    @Override
    public boolean isRedefineClassesSupported() {
        return redefine;
    }

    @Override
    public void redefineClasses(ClassDefinition... definitions)
            throws ClassNotFoundException, UnmodifiableClassException {
        if (!redefine) {
            throw new UnsupportedOperationException("redefineClasses is not supported in this environment");
        }
        inst.redefineClasses(definitions);
    }

    @Override
    public boolean isModifiableClass(Class<?> theClass) {
        return inst.isModifiableClass(theClass);
    }

    @Override
    @SuppressWarnings("rawtypes")
    public Class[] getAllLoadedClasses() {
        return inst.getAllLoadedClasses();
    }

    @Override
    @SuppressWarnings("rawtypes")
    public Class[] getInitiatedClasses(ClassLoader loader) {
        return inst.getInitiatedClasses(loader);
    }

    @Override
    public long getObjectSize(Object objectToSize) {
        return inst.getObjectSize(objectToSize);
    }

    @Override
    public void appendToBootstrapClassLoaderSearch(JarFile jarfile) {
        inst.appendToBootstrapClassLoaderSearch(jarfile);
    }

    @Override
    public void appendToSystemClassLoaderSearch(JarFile jarfile) {
        inst.appendToSystemClassLoaderSearch(jarfile);
    }

    @Override
    public boolean isNativeMethodPrefixSupported() {
        return nativeMethodPrefix;
    }

    @Override
    public void setNativeMethodPrefix(ClassFileTransformer transformer, String prefix) {
        if (!nativeMethodPrefix) {
            throw new UnsupportedOperationException("setNativeMethodPrefix is not supported in this environment");
        }
        inst.setNativeMethodPrefix(transformer, prefix);
    }

    @Override
    public boolean isModifiableModule(Module module) {
        return inst.isModifiableModule(module);
    }

    @Override
    public void redefineModule(Module module, Set<Module> extraReads, Map<String, Set<Module>> extraExports,
            Map<String, Set<Module>> extraOpens, Set<Class<?>> extraUses,
            Map<Class<?>, List<Class<?>>> extraProvides) {
        inst.redefineModule(module, extraReads, extraExports, extraOpens, extraUses, extraProvides);
    }
}
