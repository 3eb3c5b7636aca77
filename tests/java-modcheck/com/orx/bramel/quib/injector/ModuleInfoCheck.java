package com.orx.bramel.quib.injector;

import java.io.InputStream;
import java.lang.module.ModuleDescriptor;
import java.util.jar.JarFile;

/**
 * The descriptor that the engine binds (HookModuleInfo's) is the one that
 * module-info.java declares, as quib.jar carries it. Run with quib.jar and
 * this class on the class path: prints OK, or both descriptors.
 */
public class ModuleInfoCheck {
    public static void main(String[] args) throws Exception {
        ModuleDescriptor declared;
        try (JarFile jar = new JarFile(args[0]);
                InputStream in = jar.getInputStream(jar.getEntry("module-info.class"))) {
            declared = ModuleDescriptor.read(in);
        }
        ModuleDescriptor built = HookModuleInfo.descriptor();
        // The jar tool records the packages; javac's module-info alone would not.
        boolean same = declared.name().equals(built.name()) && declared.requires().equals(built.requires())
                && declared.exports().equals(built.exports()) && declared.opens().equals(built.opens())
                && declared.packages().equals(built.packages()) && declared.modifiers().equals(built.modifiers());
        System.out.println(same ? "OK: the bound module is module-info.java's"
                : "module-info.class: " + declared + " " + declared.packages() + "\nbuilt: " + built + " "
                        + built.packages());
    }
}
