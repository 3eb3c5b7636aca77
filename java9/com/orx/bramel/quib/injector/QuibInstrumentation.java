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
 * The default hook's {@link Instrumentation}, under the JVMTI host: its
 * transformers run in the hook's chain, after those named in the system
 * property, and every class reaches them through the engine, so the native
 * filters decide first, for loads, retransformations and redefinitions alike.
 * Checks and exceptions are those that the JDK documents; the JVMTI calls are
 * the host's natives in {@link HostNatives}, which answer a JVMTI error with
 * the exception that the JDK's agent path throws for it.
 */
final class QuibInstrumentation implements Instrumentation {
    private final TransformerChain chain;
    private final boolean retransform;
    private final boolean redefine;
    private final boolean nativeMethodPrefix;

    QuibInstrumentation(TransformerChain chain) {
        this(chain, HostNatives.hasCapability0(HostNatives.CAN_REDEFINE_CLASSES),
                HostNatives.hasCapability0(HostNatives.CAN_RETRANSFORM_CLASSES),
                HostNatives.hasCapability0(HostNatives.CAN_SET_NATIVE_METHOD_PREFIX));
    }

    private QuibInstrumentation(TransformerChain chain, boolean redefine, boolean retransform,
            boolean nativeMethodPrefix) {
        this.chain = chain;
        this.redefine = redefine;
        this.retransform = retransform;
        this.nativeMethodPrefix = nativeMethodPrefix;
    }

    /**
     * The same Instrumentation (the same chain) as one agent jar sees it: it
     * supports only what the jar's manifest asks for of what the JVM granted,
     * as the JDK gives each agent its own.
     */
    QuibInstrumentation narrowedTo(boolean redefine, boolean retransform, boolean nativeMethodPrefix) {
        return new QuibInstrumentation(chain, redefine && this.redefine, retransform && this.retransform,
                nativeMethodPrefix && this.nativeMethodPrefix);
    }

    @Override
    public void addTransformer(ClassFileTransformer transformer) {
        addTransformer(transformer, false);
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
        chain.add(transformer, canRetransform);
    }

    @Override
    public boolean removeTransformer(ClassFileTransformer transformer) {
        if (transformer == null) {
            throw new NullPointerException("null passed as 'transformer' in removeTransformer");
        }
        return chain.remove(transformer);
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
        if (classes.length == 0) {
            return;
        }
        HostNatives.retransformClasses0(classes);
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
        HostNatives.redefineClasses0(classes, classFiles);
    }

    @Override
    public boolean isModifiableClass(Class<?> theClass) {
        if (theClass == null) {
            throw new NullPointerException("null passed as 'theClass' in isModifiableClass");
        }
        return HostNatives.isModifiableClass0(theClass);
    }

    @Override
    @SuppressWarnings("rawtypes")
    public Class[] getAllLoadedClasses() {
        return HostNatives.getAllLoadedClasses0();
    }

    @Override
    @SuppressWarnings("rawtypes")
    public Class[] getInitiatedClasses(ClassLoader loader) {
        return HostNatives.getInitiatedClasses0(loader);
    }

    @Override
    public long getObjectSize(Object objectToSize) {
        if (objectToSize == null) {
            throw new NullPointerException("null passed as 'objectToSize' in getObjectSize");
        }
        return HostNatives.getObjectSize0(objectToSize);
    }

    @Override
    public void appendToBootstrapClassLoaderSearch(JarFile jarfile) {
        HostNatives.appendToClassLoaderSearch0(jarfile.getName(), true);
    }

    @Override
    public void appendToSystemClassLoaderSearch(JarFile jarfile) {
        HostNatives.appendToClassLoaderSearch0(jarfile.getName(), false);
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
        if (transformer == null) {
            throw new NullPointerException("null passed as 'transformer' in setNativeMethodPrefix");
        }
        synchronized (chain) {
            TransformerChain.Entry entry = chain.find(transformer);
            if (entry == null) {
                throw new IllegalArgumentException("transformer not registered in setNativeMethodPrefix");
            }
            entry.nativeMethodPrefix = prefix == null || prefix.isEmpty() ? null : prefix;
            HostNatives.setNativeMethodPrefixes0(chain.nativeMethodPrefixes(entry.retransformable),
                    entry.retransformable);
        }
    }

    @Override
    public boolean isModifiableModule(Module module) {
        if (module == null) {
            throw new NullPointerException("'module' is null");
        }
        return HostNatives.isModifiableModule0(module);
    }

    @Override
    public void redefineModule(Module module, Set<Module> extraReads, Map<String, Set<Module>> extraExports,
            Map<String, Set<Module>> extraOpens, Set<Class<?>> extraUses,
            Map<Class<?>, List<Class<?>>> extraProvides) {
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
