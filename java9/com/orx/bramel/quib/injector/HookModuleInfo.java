package com.orx.bramel.quib.injector;

import java.lang.module.ModuleDescriptor;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * What the engine needs to make quib's own classes a named module: the
 * descriptor that module-info.java declares, the packages it exports to all,
 * and the modules it reads. The engine asks through a class loader that
 * it then drops, and binds the module to the hook class loader itself before
 * that loader defines any class of quib's, so that their packages are not
 * open to any other code. No module resolution runs: it would cost a JVM's
 * start-up more than the rest of the hook together.
 */
final class HookModuleInfo {
    static final String MODULE = "com.orx.bramel.quib";

    private HookModuleInfo() {
    }

    /** The packages that module-info.java exports, which are all of quib's. */
    private static final String[] EXPORTS = {"com.orx.bramel.quib.injector", "com.orx.bramel.quib.logging"};

    /**
     * quib's module descriptor: what module-info.java declares (the test
     * java_ModuleInfoCheck compares the two), built here, since reading
     * module-info.class would load the JDK's parser of it, which the shared
     * archive lacks: milliseconds of every start-up.
     */
    static ModuleDescriptor descriptor() {
        ModuleDescriptor.Builder builder = ModuleDescriptor.newModule(MODULE)
                .requires(Collections.singleton(ModuleDescriptor.Requires.Modifier.STATIC), "java.instrument");
        for (String pn : EXPORTS) {
            builder.exports(pn);
        }
        return builder.build();
    }

    /**
     * The exports to every module, as a module of a layer records them: each
     * package the descriptor exports unqualified, with everyone (the
     * module system's own set that stands for all modules).
     */
    static Map<String, Set<Module>> exportsToAll(ModuleDescriptor descriptor, Set<Module> everyone) {
        Map<String, Set<Module>> exports = new HashMap<String, Set<Module>>();
        for (String pn : exportedPackages(descriptor)) {
            exports.put(pn, everyone);
        }
        return exports;
    }

    /** The modules read, as a module of a layer records them. */
    static Set<Module> reads(ModuleDescriptor descriptor) {
        return new HashSet<Module>(Arrays.asList(requiredModules(descriptor)));
    }

    /** The packages that the descriptor exports to every module. */
    static String[] exportedPackages(ModuleDescriptor descriptor) {
        List<String> packages = new ArrayList<String>();
        for (ModuleDescriptor.Exports exports : descriptor.exports()) {
            if (!exports.isQualified()) {
                packages.add(exports.source());
            }
        }
        return packages.toArray(new String[0]);
    }

    /** The modules of the boot layer that the descriptor requires (those present). */
    static Module[] requiredModules(ModuleDescriptor descriptor) {
        List<Module> modules = new ArrayList<Module>();
        for (ModuleDescriptor.Requires requires : descriptor.requires()) {
            Module module = ModuleLayer.boot().findModule(requires.name()).orElse(null);
            if (module != null) {
                modules.add(module);
            }
        }
        return modules.toArray(new Module[0]);
    }
}
