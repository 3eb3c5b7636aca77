package asmhooks;

import java.lang.instrument.ClassFileTransformer;
import java.lang.instrument.Instrumentation;
import java.security.ProtectionDomain;
import java.util.jar.JarFile;

import org.objectweb.asm.ClassReader;
import org.objectweb.asm.ClassVisitor;
import org.objectweb.asm.ClassWriter;
import org.objectweb.asm.MethodVisitor;
import org.objectweb.asm.Opcodes;

/**
 * A transformer that uses the Instrumentation it is given: it puts the jar
 * named by the system property instlib.jar on the boot class path, and once
 * switched on (its run(), which the application finds as the system property
 * object "test.switch") makes instapp.Target's methods call
 * instlib.BootHelper.hit() first, retransforming the class, which is loaded
 * and running by then. It leaves the Instrumentation as "test.inst".
 */
public class HelperCallTransformer implements ClassFileTransformer, Runnable {
    private final Instrumentation inst;
    private volatile boolean active;

    public HelperCallTransformer() {
        System.out.println("helper transformer without instrumentation");
        inst = null;
    }

    public HelperCallTransformer(Instrumentation inst) throws Exception {
        System.out.println("helper transformer with instrumentation");
        this.inst = inst;
        inst.appendToBootstrapClassLoaderSearch(new JarFile(System.getProperty("instlib.jar")));
        System.getProperties().put("test.switch", this);
        System.getProperties().put("test.inst", inst);
    }

    public void run() {
        active = true;
        for (Class<?> loaded : inst.getAllLoadedClasses()) {
            if (loaded.getName().equals("instapp.Target")) {
                try {
                    inst.retransformClasses(loaded);
                } catch (Exception e) {
                    throw new IllegalStateException(e);
                }
            }
        }
    }

    public byte[] transform(ClassLoader loader, String className, Class<?> redefined, ProtectionDomain domain,
            byte[] bytes) {
        if (!active || !"instapp/Target".equals(className)) {
            return null;
        }
        ClassReader reader = new ClassReader(bytes);
        ClassWriter writer = new ClassWriter(reader, ClassWriter.COMPUTE_MAXS);
        reader.accept(new ClassVisitor(Opcodes.ASM9, writer) {
            @Override
            public MethodVisitor visitMethod(int access, String name, String descriptor, String signature,
                    String[] exceptions) {
                MethodVisitor method = super.visitMethod(access, name, descriptor, signature, exceptions);
                if (name.startsWith("<")) {
                    return method;
                }
                return new MethodVisitor(Opcodes.ASM9, method) {
                    @Override
                    public void visitCode() {
                        super.visitCode();
                        visitMethodInsn(Opcodes.INVOKESTATIC, "instlib/BootHelper", "hit", "()V", false);
                    }
                };
            }
        }, 0);
        return writer.toByteArray();
    }
}
