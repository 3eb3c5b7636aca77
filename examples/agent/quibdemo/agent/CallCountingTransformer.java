package quibdemo.agent;

import java.lang.instrument.ClassFileTransformer;
import java.security.ProtectionDomain;

import org.objectweb.asm.ClassReader;
import org.objectweb.asm.ClassVisitor;
import org.objectweb.asm.ClassWriter;
import org.objectweb.asm.MethodVisitor;
import org.objectweb.asm.Opcodes;

/**
 * A standard ClassFileTransformer, plugged into quib's default hook: every
 * method of every class it is given starts with a call of
 * quibdemo.runtime.CallCounter.hit("class.method"). The demo's own classes
 * (the counter and this transformer) are never instrumented, whatever the
 * filters include: a counter that counts its own calls recurses without end.
 */
public class CallCountingTransformer implements ClassFileTransformer {
    private static final String COUNTER = "quibdemo/runtime/CallCounter";

    @Override
    public byte[] transform(ClassLoader loader, String className, Class<?> redefined, ProtectionDomain domain,
            byte[] bytes) {
        if (className.startsWith("quibdemo/runtime/") || className.startsWith("quibdemo/agent/")) {
            return null;
        }
        ClassReader reader = new ClassReader(bytes);
        ClassWriter writer = new ClassWriter(reader, ClassWriter.COMPUTE_MAXS);
        String owner = className.replace('/', '.');
        reader.accept(new ClassVisitor(Opcodes.ASM9, writer) {
            @Override
            public MethodVisitor visitMethod(int access, String name, String descriptor, String signature,
                    String[] exceptions) {
                MethodVisitor method = super.visitMethod(access, name, descriptor, signature, exceptions);
                String id = owner + "." + name;
                return new MethodVisitor(Opcodes.ASM9, method) {
                    @Override
                    public void visitCode() {
                        super.visitCode();
                        visitLdcInsn(id);
                        visitMethodInsn(Opcodes.INVOKESTATIC, COUNTER, "hit", "(Ljava/lang/String;)V", false);
                    }
                };
            }
        }, 0);
        return writer.toByteArray();
    }
}
