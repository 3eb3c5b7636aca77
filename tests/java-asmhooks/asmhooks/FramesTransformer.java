package asmhooks;

import java.lang.instrument.ClassFileTransformer;
import java.security.ProtectionDomain;

import org.objectweb.asm.ClassReader;
import org.objectweb.asm.ClassWriter;

/**
 * The textbook ASM transformer: reads every class whose slash-form name starts
 * with the system property asmhooks.prefix (default "child/") and writes it
 * again with COMPUTE_FRAMES, resolving the type hierarchy through the loader
 * it was given. Prints "frames NAME" for each class it rewrote, unless
 * asmhooks.quiet is set.
 */
public class FramesTransformer implements ClassFileTransformer {
    private final String prefix = System.getProperty("asmhooks.prefix", "child/");
    private final boolean quiet = System.getProperty("asmhooks.quiet") != null;

    public byte[] transform(final ClassLoader loader, String className, Class<?> redefined, ProtectionDomain domain,
            byte[] bytes) {
        if (!className.startsWith(prefix)) {
            return null;
        }
        ClassReader reader = new ClassReader(bytes);
        ClassWriter writer = new ClassWriter(reader, ClassWriter.COMPUTE_FRAMES) {
            @Override
            protected ClassLoader getClassLoader() {
                return loader;
            }

            @Override
            protected String getCommonSuperClass(String type1, String type2) {
                // Where the loader cannot resolve the types, a careless
                // transformer takes Object: its frames then do not verify.
                try {
                    return super.getCommonSuperClass(type1, type2);
                } catch (RuntimeException e) {
                    return "java/lang/Object";
                }
            }
        };
        reader.accept(writer, ClassReader.EXPAND_FRAMES);
        if (!quiet) {
            System.out.println("frames " + className);
        }
        return writer.toByteArray();
    }
}
